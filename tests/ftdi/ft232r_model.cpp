/*
 * Simulates the chip on a modelled clock, kept in nanoseconds, that the transfers push forward.
 * Bytes written by the host wait in one FIFO; in bit-bang mode each becomes a pin state on the bus
 * and normally leaves a sample in a second FIFO, which reads empty in packets headed by two status
 * bytes. A full sample FIFO stops the states and so stalls the writer until the host reads.
 * Control requests set the mode, pins, divisor and latency that the transfers then work with.
 */
#include "ft232r_model.h"

#include <algorithm>

namespace ftdimodel {

namespace {

constexpr std::size_t kTxFifo = 256; // host to chip
constexpr std::size_t kRxFifo = 128; // chip to host
// On reads two of these bytes are status, which leaves 62 for samples.
constexpr int kPacket = 64;
constexpr std::uint8_t kModemStatus = 0x01, kLineStatus = 0x60; // the two status bytes

void put16(std::vector<std::uint8_t> &d, unsigned v)
{
    d.push_back(std::uint8_t(v & 0xFF));
    d.push_back(std::uint8_t(v >> 8));
}

std::vector<std::uint8_t> stringDescriptor(const std::string &text)
{
    // The length byte counts the two header bytes and two per character: 4 characters give 10. It
    // fits up to 126 characters.
    std::vector<std::uint8_t> d{std::uint8_t(2 + 2 * text.size()), 3};
    for (char c : text)
        put16(d, static_cast<unsigned char>(c));
    return d;
}

} // namespace

Ft232r::Ft232r(const Options &options) : o_(options), bus_(options.bus)
{
    rx_.assign(o_.staleSamples.begin(), o_.staleSamples.end());
    inFlight_ = o_.staleInFlight;
    stallAfterOuts = o_.stallAfterOuts;
    if (o_.startInBitBang) {
        bitBang_ = true;
        mask_ = 0x15;
        latch_ = 0x15; // whatever the killed user left: here all three lines released
    }
    applyPins();
}

std::vector<std::uint8_t> Ft232r::descriptors() const
{
    std::vector<std::uint8_t> d{18, 1, 0x00, 0x02, 0, 0, 0, 8};
    put16(d, 0x0403);
    put16(d, o_.productId);
    put16(d, o_.bcdDevice);
    // String indices for manufacturer, product and serial, which control() looks up, then the
    // number of configurations. This closes the 18 bytes at which control() splits the result.
    d.insert(d.end(), {1, 2, 3, 1});
    // Configuration: one interface, bulk IN 0x81 and bulk OUT 0x02 of 64 bytes.
    const std::uint8_t config[] = {9, 2, 32, 0, 1, 1, 0, 0xA0, 45,       //
                                   9, 4, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,   //
                                   7, 5, 0x81, 2, 64, 0, 0,              //
                                   7, 5, 0x02, 2, 64, 0, 0};
    d.insert(d.end(), std::begin(config), std::end(config));
    return d;
}

// The divisor is stored in eighths, hence the extra 8: a stored 240 is divisor 30, or 100000 baud,
// and gives 625 ns.
long long Ft232r::statePeriodNs() const
{
    // A state lasts 1/(16 × baud), baud = 3 MHz / divisor.
    return static_cast<long long>(baudDivisorX8_) * 1000000000LL / (8LL * 16 * 3000000);
}

std::uint32_t Ft232r::nextRandom()
{
    random_ = random_ * 1103515245u + 12345u;
    return random_ >> 8;
}

std::uint8_t Ft232r::samplePins() const
{
    const bool ctsAsserted = bus_.readBack();
    const bool ctsPin = o_.ttlCable ? ctsAsserted : !ctsAsserted;
    // D1 (RXD) and D5-D7 are unconnected inputs: they read 1.
    std::uint8_t in = 0xE2 | (ctsPin ? 0x08 : 0);
    return std::uint8_t((pins_ & 0x15) | (in & ~0x15));
}

void Ft232r::applyPins()
{
    // Output bits outside the mask become 1: latch 0x10 with mask 0x11 gives 0x14.
    std::uint8_t out;
    if (bitBang_)
        out = std::uint8_t((latch_ & mask_) | (0x15 & ~mask_));
    else
        out = std::uint8_t((break_ ? 0 : 0x01) | (rts_ ? 0 : 0x04) | (dtr_ ? 0 : 0x10));
    const auto asserted = [this, out](std::uint8_t bit) { return o_.ttlCable ? (out & bit) != 0 : (out & bit) == 0; };
    const bool txd = asserted(0x01), rts = asserted(0x04), dtr = asserted(0x10);
    if (o_.txdPower) {
        bus_.setInterfacePowered(txd);
        if (!txd)
            powerLost_ = true;
    }
    bus_.setClock(rts);
    bus_.setData(dtr);
    // The bus must be driven before this, as samplePins reads it back; it also takes its output
    // bits from `pins_`, so those are stored first.
    pins_ = std::uint8_t((out & 0x15) | 0xEA);
    pins_ = samplePins();
    const Wires now{now_, rts, dtr, txd, bus_.data()};
    if (wires_.empty() || wires_.back().scl != now.scl || wires_.back().sdaOut != now.sdaOut
        || wires_.back().txd != now.txd || wires_.back().sda != now.sda)
        wires_.push_back(now);
}

// Runs the states due by `untilNs`, as far as the FIFOs let the clock go.
void Ft232r::runStates(long long untilNs)
{
    if (!bitBang_) {
        tx_.clear(); // UART mode: the bytes go out as characters nobody reads
        return;
    }
    while (!tx_.empty() && rx_.size() < kRxFifo && nextStateNs_ <= untilNs && clockRuns()) {
        ++states_;
        const long long saved = now_;
        // The clock is set to the moment the state was due, so that applyPins logs it at that
        // time; afterwards it returns to the later of the two and never runs back.
        now_ = nextStateNs_;
        const std::uint8_t byte = tx_.front();
        tx_.pop_front();
        // An `overrunAfter` of 100 marks states 101 to 110 as lost. Their bytes still drive the
        // pins.
        const bool lost = o_.overrunAfter >= 0 && states_ > o_.overrunAfter && states_ <= o_.overrunAfter + 10;
        overrun_ = overrun_ || lost;
        // Sampling before driving means that each sample shows the pins as the previous byte left
        // them.
        if (!o_.driveThenSample && !lost)
            rx_.push_back(samplePins());
        latch_ = byte;
        applyPins();
        if (o_.driveThenSample)
            rx_.push_back(samplePins());
        const long long stretch = o_.stretchNs > 0 ? static_cast<long long>(nextRandom() % (o_.stretchNs + 1)) : 0;
        nextStateNs_ = now_ + statePeriodNs() + stretch;
        now_ = std::max(saved, now_);
    }
}

bool Ft232r::control(const Setup &s, std::vector<std::uint8_t> &data)
{
    runStates(now_);
    const bool in = (s.requestType & 0x80) != 0;
    const auto answer = [&](std::vector<std::uint8_t> bytes) {
        if (bytes.size() > s.length)
            bytes.resize(s.length);
        data = std::move(bytes);
        return true;
    };
    if ((s.requestType & 0x60) == 0) { // standard
        switch (s.request) {
        case 0x06: { // GET_DESCRIPTOR
            const int type = s.value >> 8, index = s.value & 0xFF;
            const auto all = descriptors();
            if (type == 1)
                return answer({all.begin(), all.begin() + 18});
            if (type == 2)
                return answer({all.begin() + 18, all.end()});
            if (type == 3) {
                if (index == 0)
                    return answer({4, 3, 0x09, 0x04});
                const std::string *texts[] = {&o_.manufacturer, &o_.product, &o_.serial};
                if (index >= 1 && index <= 3)
                    return answer(stringDescriptor(*texts[index - 1]));
            }
            return false;
        }
        case 0x08: return answer({1});
        case 0x00: return answer({0, 0});
        default: data.clear(); return true;
        }
    }
    if ((s.requestType & 0x60) != 0x40)
        return false;
    // A read starts empty, so a request without an answer returns no bytes instead of the host's
    // own buffer.
    data.resize(in ? 0 : data.size());
    switch (s.request) {
    case 0x00: // reset, purge
        if (s.value == 0) {
            dtr_ = rts_ = false;
            rx_.clear();
            tx_.clear();
        } else if (s.value == 1) {
            rx_.clear();
        } else if (s.value == 2) {
            tx_.clear();
        }
        applyPins();
        return true;
    case 0x01: // modem control
        // The high byte selects which lines change: 0x0101 sets DTR, 0x0100 clears it, and both
        // leave RTS alone.
        if (s.value & 0x0100)
            dtr_ = (s.value & 0x01) != 0;
        if (s.value & 0x0200)
            rts_ = (s.value & 0x02) != 0;
        applyPins();
        return true;
    case 0x02: return true; // flow control
    case 0x03: {            // baud rate
        static const int eighths[] = {0, 4, 2, 1, 3, 5, 6, 7};
        const int whole = s.value & 0x3FFF;
        const int code = (s.value >> 14) | ((s.index & 1) << 2);
        // 0 stands for divisor 1 and a plain 1 for 1.5. Otherwise value 0x4138 with index 0 gives
        // 312 and code 1, so 312 × 8 + 4 = 2500, which is 312.5 or 9600 baud.
        baudDivisorX8_ = whole == 0 ? 8 : whole == 1 && code == 0 ? 12 : whole * 8 + eighths[code];
        return true;
    }
    case 0x04: // data characteristics, break in bit 14
        break_ = (s.value & 0x4000) != 0;
        applyPins();
        return true;
    case 0x05: // modem status
        return answer({std::uint8_t(kModemStatus | (samplePins() & 0x08 ? 0 : 0x10)),
                       std::uint8_t(kLineStatus | (overrun_ ? 0x02 : 0))});
    case 0x09:
        if ((s.value & 0xFF) == 0)
            return false;
        if (!o_.latencyStays16)
            latencyMs_ = s.value & 0xFF;
        return true;
    case 0x0A: return answer({std::uint8_t(latencyMs_)});
    case 0x0B: { // bit mode
        const int mode = s.value >> 8;
        if (mode != 0 && mode != 0x04)
            return false; // only synchronous bit-bang is modelled
        bitBang_ = mode == 0x04;
        mask_ = std::uint8_t(s.value & 0xFF);
        nextStateNs_ = now_;
        applyPins(); // the outputs go to the latch at once
        return true;
    }
    case 0x0C: return answer({samplePins()});
    case 0x90: return answer({0xFF, 0xFF}); // EEPROM: blank
    default: return false;
    }
}

std::size_t Ft232r::bulkOut(const std::uint8_t *data, std::size_t n)
{
    // Packet by packet, as the chip finds room; with the read FIFO full the
    // clock stops, and so does the transfer.
    std::size_t taken = 0;
    while (taken < n) {
        runStates(now_);
        const std::size_t packet = std::min<std::size_t>(n - taken, kPacket);
        // Packets are taken whole or not at all. While clockRuns() holds, a 600-byte bit-bang
        // transfer into empty FIFOs stops at 384: 128 states have filled the sample FIFO and 256
        // bytes wait.
        if (kTxFifo - tx_.size() >= packet) {
            // Idle time must not count, or new bytes would run at moments already past.
            if (tx_.empty())
                nextStateNs_ = std::max(nextStateNs_, now_); // the clock starts again with the data
            tx_.insert(tx_.end(), data + taken, data + taken + packet);
            taken += packet;
            continue;
        }
        if (!bitBang_ || rx_.size() >= kRxFifo || !clockRuns())
            break; // stalled until the host reads
        // Room comes only with time, so the clock jumps to the next state and the loop tries
        // again.
        now_ = std::max(now_, nextStateNs_);
    }
    runStates(now_);
    return taken;
}

std::vector<std::uint8_t> Ft232r::bulkIn(std::size_t length)
{
    std::vector<std::uint8_t> out;
    if (!inFlight_.empty()) {
        out = {kModemStatus, kLineStatus};
        out.insert(out.end(), inFlight_.begin(), inFlight_.end());
        inFlight_.clear();
        return out;
    }
    const long long latencyNs = static_cast<long long>(latencyMs_) * 1000000;
    // At least one packet is sent, and another only if 64 more bytes fit.
    while (out.size() + kPacket <= length || out.empty()) {
        runStates(now_);
        ++packets_;
        const bool statusOnly = o_.statusOnlyEvery > 0 && packets_ % o_.statusOnlyEvery == 0;
        const std::size_t want = static_cast<std::size_t>(std::min(o_.maxDataPerPacket, kPacket - 2));
        if (!statusOnly) {
            // The latency timer counts from the last packet: with that one at 10 ms and a latency
            // of 16 ms, a partial packet leaves at 26 ms, while a full one leaves as soon as its
            // last sample is in.
            const long long flush = std::max(lastPacketNs_ + latencyNs, now_);
            while (rx_.size() < want && bitBang_ && !tx_.empty() && rx_.size() < kRxFifo && nextStateNs_ <= flush
                   && clockRuns())
                runStates(nextStateNs_);
            if (rx_.size() < want)
                now_ = std::max(now_, flush);
        }
        const std::size_t n = statusOnly ? 0 : std::min(want, rx_.size());
        out.push_back(kModemStatus);
        out.push_back(std::uint8_t(kLineStatus | (overrun_ ? 0x02 : 0)));
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(rx_.front());
            rx_.pop_front();
        }
        lastPacketNs_ = now_;
        // With 100 samples, no states queued and room for 128 bytes, packets of 64 and 40 bytes go
        // out.
        if (n + 2 < kPacket)
            break; // a short packet ends the transfer
    }
    return out;
}

} // namespace ftdimodel
