// sirano: the tray program.
#include "CommandLine.h"
#include "QtTrayIcon.h"
#include "TrayApp.h"
#include "app/AppState.h"
#include "store/ProcessSetup.h"
#include "ui/Controls.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    if (const auto status = sirano::answerCommandLine(argc, argv))
        return *status;
    sirano::ignoreFileSizeLimitSignal();
    // A full table takes about as long to read as Qt takes to start: the two run side by side.
    sirano::DataFileReadAhead readAhead(sirano::expectedDataFile(argc, argv));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("sirano"));
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(sirano::trayIconImage(sirano::TrayLook::LoggedIn));
    QApplication::setFont(sirano::windowFont());

    sirano::AppState state;
    sirano::SystemServices system;
    sirano::TrayApp tray(state, QCoreApplication::applicationDirPath(), system.services(),
                         sirano::dataFileArgument(argc, argv), std::move(readAhead));
    tray.start();
    return QApplication::exec();
}
