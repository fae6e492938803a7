#include "panel_view.h"

#include "bounded_text.h"

#include <algorithm>
#include <cstddef>

namespace {

using Text = std::u32string;

// `part` with its middle replaced by "…" so that `keep` of its characters
// stay, the odd one at its start.
Text middle(const Text &part, std::size_t keep)
{
    if (keep >= part.size())
        return part;
    const std::size_t head = (keep + 1) / 2;
    return part.substr(0, head) + U'\u2026' + part.substr(part.size() - (keep - head));
}

class Shortener {
public:
    explicit Shortener(const StatusFits &fits) : fits_(fits) {}

    bool fits(const Text &shown) const { return fits_(portlines::encodeUtf8(shown)); }

    // What `make` gives for `part` shortened in its middle as little as it
    // takes to fit, keeping at least `least` of its characters (that many
    // where nothing fits).
    template <class Make>
    Text widest(const Text &part, const Make &make, std::size_t least = 0) const
    {
        if (fits(make(part)))
            return make(part);
        least = std::min(least, part.size());
        std::size_t best = least;
        for (std::size_t low = least + 1, high = part.size(); low < high;) {
            const std::size_t keep = low + (high - low) / 2;
            if (fits(make(middle(part, keep))))
                best = keep, low = keep + 1;
            else
                high = keep;
        }
        return make(middle(part, best));
    }

private:
    const StatusFits &fits_;
};

} // namespace

std::string ShortenedStatus(const Status &status, const StatusFits &fits)
{
    const Shortener line(fits);
    const Text text = portlines::decodeUtf8(status.text);
    if (line.fits(text))
        return status.text;
    const Text device = portlines::decodeUtf8(status.device), cause = portlines::decodeUtf8(status.cause);
    const std::size_t least = Status::kLeastDeviceChars;
    const std::size_t deviceAt = device.empty() ? Text::npos : text.find(device);
    const bool hasDevice = deviceAt != Text::npos;
    // `in` (which holds the device where `text` does) with the device as `shown`.
    const auto withDevice = [&](const Text &in, const Text &shown) {
        return in.substr(0, deviceAt) + shown + in.substr(deviceAt + device.size());
    };

    // The device shortened, no further than its least.
    if (hasDevice) {
        const Text shown = line.widest(device, [&](const Text &d) { return withDevice(text, d); }, least);
        if (line.fits(shown))
            return portlines::encodeUtf8(shown);
    }
    // The cause whole: the device as long as it can be beside the least of
    // what follows the cause, then as much of what follows as fits.
    const std::size_t causeAt = cause.empty() ? Text::npos : text.rfind(cause);
    if (causeAt != Text::npos && causeAt + cause.size() < text.size()) {
        const std::size_t end = causeAt + cause.size();
        Text before = text.substr(0, end);
        if (hasDevice && deviceAt + device.size() <= end) {
            before = line.widest(device, [&](const Text &d) { return withDevice(before, d) + U'\u2026'; }, least);
            before.pop_back();
        }
        const Text shown = line.widest(text.substr(end), [&](const Text &after) { return before + after; });
        if (line.fits(shown))
            return portlines::encodeUtf8(shown);
    }
    // The device at its least, then what follows it shortened.
    if (hasDevice) {
        const Text head = text.substr(0, deviceAt) + middle(device, least);
        const Text shown = line.widest(text.substr(deviceAt + device.size()), [&](const Text &tail) { return head + tail; });
        if (line.fits(shown))
            return portlines::encodeUtf8(shown);
    }
    // The text itself, in its middle: its end, which says what to do, shows.
    const Text base = hasDevice ? withDevice(text, middle(device, least)) : text;
    return portlines::encodeUtf8(line.widest(base, [](const Text &t) { return t; }));
}
