/*
 * Seeds the stored-text generator: reset() takes its state from a float's bits, reseed() replaces
 * bits 8 to 23 from a double, and reseedFromClock() feeds it the time of day.
 */
#include "Generator.h"

#include <QTime>
#include <bit>

namespace sirano {

float Generator::reset(float n) {
    const uint32_t b = std::bit_cast<uint32_t>(n);
    state_ = (b + (b >> 24)) & 0xFFFFFFu;
    return draw();
}

void Generator::reseed(double x) {
    const uint32_t h = static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 32);
    const uint32_t f = (h ^ (h >> 16)) & 0xFFFFu;
    state_ = (f << 8) | (state_ & 0xFFu);
}

void Generator::reseedFromClock() {
    const float seconds = static_cast<float>(QTime::currentTime().msecsSinceStartOfDay()) / 1000.0f;
    reseed(static_cast<double>(seconds));
}

}  // namespace sirano
