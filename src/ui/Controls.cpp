/*
 * Builds the common pieces that windows are made from: a font with a list of fallback families,
 * labels, line edits and buttons placed at fixed pixel geometry under object names, an Enter-key
 * handler that clicks the focused button, a switch that masks password boxes, a helper that puts
 * zero-width spaces into long unbroken runs, and two save-failure reports. Both reports go through
 * showSaveFailure. It builds the detail from a SaveError when the store raised one, and from the
 * plain message otherwise. It then shows one critical box that ends with the consequence line the
 * caller passes.
 */
#include "Controls.h"

#include "store/DataFile.h"
#include "store/Error.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace sirano {

QFont windowFont() {
    QFont font;
    // Qt tries these families in order, so the full-width name comes first and the others are used
    // only where it is missing.
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                      QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic")});
    font.setPointSizeF(9.75);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

void setUpWindow(QWidget* window, const char* name, const QString& caption, QSize clientSize) {
    window->setObjectName(QLatin1String(name));
    window->setWindowTitle(caption);
    window->setFont(windowFont());
    window->setFixedSize(clientSize);
}

QLabel* addLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    return label;
}

QLineEdit* addLineEdit(QWidget* parent, const char* name, QRect geometry) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(geometry);
    return box;
}

QPushButton* addButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    // Both flags are cleared because an autoDefault button becomes the dialog's default while it
    // has the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

bool pressFocusedButtonOnEnter(QWidget* window, const QKeyEvent* event) {
    // Return is the main keyboard's key and Enter the keypad's, so both count.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    if (auto* button = qobject_cast<QPushButton*>(window->focusWidget()))
        button->click();
    return true;
}

void setMasked(QLineEdit* box, bool masked) {
    // The style sheet is set even when the box is not masked, so switching back and forth keeps
    // the same mask character; 42 is the character code of "*".
    box->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    box->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    // setEchoMode() turns the input method back on for plain text; these boxes keep it off.
    box->setAttribute(Qt::WA_InputMethodEnabled, false);
    box->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
}

namespace {

void showSaveFailure(const AppState& state, const SiranoError& error, MessageBox& messages,
                     QWidget* parent, const QString& consequence) {
    QString detail;
    if (const auto* e = dynamic_cast<const SaveError*>(&error)) {
        // A SaveError that names no file of its own is reported against the data file from the
        // state.
        const QString file = e->file().isEmpty() ? state.dataFilePath : e->file();
        detail = QStringLiteral("ファイル: %1\n理由: %2")
                     .arg(QDir::toNativeSeparators(file), e->reasonText(Language::Japanese));
    } else {
        // Not the store's own failure: its message is all there is to show.
        detail = error.message();
        // The data file's path goes in front unless the message already holds it, so "disk full"
        // becomes "<path>: disk full".
        if (!detail.contains(state.dataFilePath))
            detail = state.dataFilePath + QStringLiteral(": ") + detail;
    }
    messages.show(parent, QMessageBox::Critical, QStringLiteral("保存エラー"),
                  QStringLiteral("データファイルを保存できませんでした。\n\n%1\n\n%2")
                      .arg(detail, consequence),
                  QMessageBox::Ok);
}

}  // namespace

QString breakable(const QString& text) {
    constexpr int kRun = 30;
    QString out;
    // At most one break is added per kRun characters, so this reserve covers the longest possible
    // result.
    out.reserve(text.size() + text.size() / kRun);
    int run = 0;
    for (const QChar c : text) {
        out.append(c);
        // The run count starts again at a space or at a U+200B that is already there, so such
        // breaks are never doubled. For example, 65 letters with no spaces get a break after the
        // 30th and the 60th, which gives 67 characters.
        run = c.isSpace() || c == QChar(0x200B) ? 0 : run + 1;
        if (run == kRun) {
            out.append(QChar(0x200B));
            run = 0;
        }
    }
    return out;
}

bool saveDataFileOrReport(const AppState& state, AppActions& actions, MessageBox& messages,
                          QWidget* parent) {
    // Only SiranoError is caught here; any other exception from the save goes on to the caller.
    try {
        actions.saveDataFile();
        return true;
    } catch (const SiranoError& e) {
        showSaveFailure(
            state, e, messages, parent,
            QStringLiteral("変更はこの実行中だけ有効で、ファイルには書かれていません。"));
        return false;
    }
}

void reportCaptureNotSaved(const AppState& state, std::exception_ptr failure,
                           MessageBox& messages) {
    try {
        // Rethrowing is how the stored exception's type is reached; anything that is not a
        // SiranoError leaves this function.
        std::rethrow_exception(std::move(failure));
    } catch (const SiranoError& e) {
        // With no parent, the box belongs to no window.
        showSaveFailure(state, e, messages, nullptr,
                        QStringLiteral("記憶したサイトは保存も追加もされていません。"));
    }
}

}  // namespace sirano
