#include "bitbang_engine.h"

#include "ftdi_backend.h"
#include "line_batch.h"

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace portlines {

namespace {

// The board's pins; a line asserted is its pin low.
constexpr unsigned char kTxd = 0x01, kRts = 0x04, kCts = 0x08, kDtr = 0x10;
constexpr unsigned char kOutputs = kTxd | kRts | kDtr;

// A state lasts 1/(16 × baud) on R and X chips: 6250 baud, set while the
// UART is on, gives 10 µs, the floor an RS-232 transceiver on a cheap cable
// takes. States may stretch: nothing here depends on their length.
constexpr int kBaud = 6250;
constexpr long long kStateNs = 1000000000LL / (16LL * kBaud);
// The longest the samples of one transfer may take to come back.
constexpr auto kSampleDeadline = std::chrono::milliseconds(2000);

FtdiFigures g_figures{16 * kBaud, 0, 0};

class BitBangEngine;
std::mutex g_openLock;
std::set<BitBangEngine *> g_open; // closed at exit, so a chip is not left in bit-bang

void closeAllAtExit();

class BitBangEngine final : public LineBackend, public LineBatch {
public:
    explicit BitBangEngine(std::unique_ptr<BitBangTransport> transport) : chip_(std::move(transport))
    {
        std::lock_guard lock(g_openLock);
        static const bool registered = std::atexit(closeAllAtExit) == 0;
        (void)registered;
        g_open.insert(this);
    }
    ~BitBangEngine() override
    {
        {
            std::lock_guard lock(g_openLock);
            g_open.erase(this);
        }
        close();
    }
    BitBangEngine(const BitBangEngine &) = delete;
    BitBangEngine &operator=(const BitBangEngine &) = delete;

    // Bit-bang on, the lines as a tty's open leaves them: DTR and RTS
    // asserted (the bus idle), TXD out of break.
    bool start(Cause &why)
    {
        // The UART side first holds the state bit-bang starts in, so that
        // the switch changes no line; a chip a killed program left in
        // bit-bang is taken out of it first.
        const bool ok = chip_->setBitMode(0) && setUartSide() && chip_->setLatency(1) && chip_->setRate(kBaud)
            && chip_->purge() && chip_->setBitMode(kOutputs);
        if (!ok) {
            why = Cause{"cannot switch the FTDI chip to bit-bang: ", "impossible de passer la puce FTDI en bit-bang : "}
                + chip_->error();
            return false;
        }
        started_ = true;
        // Whatever an earlier user left unread goes: the first sample
        // afterwards is this state's.
        chip_->drain();
        std::vector<unsigned char> samples;
        if (!exchange({state_}, samples)) {
            why = error_;
            return false;
        }
        return true;
    }

    bool setDtr(bool on) override { return drive(kDtr, on, 'D'); }
    bool setRts(bool on) override { return drive(kRts, on, 'R'); }
    bool setBreak(bool on) override { return drive(kTxd, on, 'T'); }
    bool cts(bool &on) override
    {
        switch (phase_) {
        case Phase::Collect:
            steps_.push_back({'C', 0, bytes_.size()});
            reads_.push_back(bytes_.size());
            on = true;
            return true;
        case Phase::Replay:
            if (!match({'C', 0, 0}))
                return false;
            if (reads_[readsDone_] >= samples_.size()) {
                error_ = differed();
                return false;
            }
            on = (samples_[reads_[readsDone_++]] & kCts) == 0;
            return true;
        case Phase::Off: break;
        }
        // The sample taken before the repeated state is the line now.
        std::vector<unsigned char> samples;
        if (!exchange({state_}, samples))
            return false;
        on = (samples[0] & kCts) == 0;
        return true;
    }
    Cause error() const override { return error_; }
    LineBatch *batch() override { return this; }

    void collect() override
    {
        phase_ = Phase::Collect;
        startState_ = state_;
        bytes_.clear();
        steps_.clear();
        reads_.clear();
        samples_.clear();
    }
    bool send() override
    {
        phase_ = Phase::Off;
        // One state more, so the last read has its sample.
        bytes_.push_back(state_);
        std::vector<unsigned char> samples;
        const int writesBefore = chip_->outTransfers();
        if (!exchange(bytes_, samples))
            return false;
        samples_ = std::move(samples);
        g_figures.lastBatchStates = static_cast<int>(bytes_.size());
        g_figures.lastBatchWrites = chip_->outTransfers() - writesBefore;
        return true;
    }
    void replay() override
    {
        phase_ = Phase::Replay;
        state_ = startState_;
        stepsDone_ = 0;
        readsDone_ = 0;
        mismatch_ = false;
    }
    bool finish() override
    {
        phase_ = Phase::Off;
        if (!mismatch_ && stepsDone_ == steps_.size())
            return true;
        if (!mismatch_)
            error_ = differed();
        return false;
    }
    bool active() const override { return phase_ != Phase::Off; }
    void delay(int microseconds) override
    {
        if (microseconds <= 0 || phase_ == Phase::Off)
            return;
        if (phase_ == Phase::Replay) {
            match({'W', microseconds, 0});
            return;
        }
        steps_.push_back({'W', microseconds, bytes_.size()});
        const long long states = (static_cast<long long>(microseconds) * 1000 + kStateNs - 1) / kStateNs;
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(states), state_);
    }
    long long replayTimeNs() const override
    {
        const std::size_t at = stepsDone_ < steps_.size() ? steps_[stepsDone_].byte : bytes_.size();
        return static_cast<long long>(at) * kStateNs;
    }

    void close()
    {
        if (!chip_)
            return;
        if (started_) {
            // The UART side takes over the lines as bit-bang leaves them,
            // so the board keeps its power; then the samples left go.
            setUartSide();
            chip_->setBitMode(0);
            chip_->purge();
            chip_->drain();
        }
        // The system takes the chip again: the tty comes back.
        chip_->close();
        chip_.reset();
    }

private:
    enum class Phase { Off, Collect, Replay };
    struct Step {
        char kind; // D, R, T: a line set; C: a CTS read; W: a wait
        int value;
        std::size_t byte; // the state it starts at
        bool operator==(const Step &o) const { return kind == o.kind && value == o.value; }
    };

    bool drive(unsigned char pin, bool on, char kind)
    {
        const unsigned char next = on ? (state_ & ~pin) : (state_ | pin);
        switch (phase_) {
        case Phase::Collect:
            steps_.push_back({kind, on, bytes_.size()});
            state_ = next;
            bytes_.push_back(state_);
            return true;
        case Phase::Replay:
            state_ = next;
            return match({kind, on, 0});
        case Phase::Off: break;
        }
        state_ = next;
        std::vector<unsigned char> samples;
        return exchange({state_}, samples);
    }

    bool match(const Step &step)
    {
        if (mismatch_)
            return false;
        if (stepsDone_ < steps_.size() && steps_[stepsDone_] == step) {
            ++stepsDone_;
            return true;
        }
        mismatch_ = true;
        error_ = differed();
        return false;
    }

    Cause differed() const
    {
        return {"the transaction's line operations depended on what CTS read, which one USB transfer cannot "
                "replay (a fault of the program)",
                "les opérations de la transaction dépendaient de ce que CTS a lu, ce qu'un seul transfert USB ne "
                "peut pas rejouer (un défaut du programme)"};
    }

    // The UART side as the bit-bang state: break, DTR and RTS.
    bool setUartSide() { return chip_->setUartSide(!(state_ & kDtr), !(state_ & kRts), !(state_ & kTxd)); }

    // Sends `bytes` and returns their samples, one each.
    bool exchange(const std::vector<unsigned char> &bytes, std::vector<unsigned char> &samples)
    {
        samples.assign(bytes.size(), 0);
        if (chip_->transfer(bytes.data(), samples.data(), bytes.size(), kSampleDeadline))
            return true;
        error_ = chip_->error();
        return false;
    }

    std::unique_ptr<BitBangTransport> chip_;
    bool started_ = false;
    unsigned char state_ = kTxd; // DTR, RTS asserted; TXD out of break
    unsigned char startState_ = kTxd;
    Phase phase_ = Phase::Off;
    std::vector<unsigned char> bytes_;
    std::vector<Step> steps_;
    std::vector<std::size_t> reads_;
    std::vector<unsigned char> samples_;
    std::size_t stepsDone_ = 0;
    std::size_t readsDone_ = 0;
    bool mismatch_ = false;
    Cause error_;
};

void closeAllAtExit()
{
    std::lock_guard lock(g_openLock);
    for (BitBangEngine *engine : g_open)
        engine->close();
}

} // namespace

const Cause kSamplesLost{"the FTDI chip lost samples (an overrun: its read buffer overflowed), so the transaction "
                         "cannot be read back",
                         "la puce FTDI a perdu des échantillons (débordement de son tampon de lecture) : la "
                         "transaction ne peut pas être relue"};
const Cause kClockStopped{"the FTDI chip sent back no samples (its bit-bang clock stopped)",
                          "la puce FTDI n'a pas renvoyé d'échantillons (son horloge de bit-bang s'est arrêtée)"};

FtdiFigures ftdiFigures() { return g_figures; }

std::unique_ptr<LineBackend> startBitBang(std::unique_ptr<BitBangTransport> transport, Cause &why)
{
    auto engine = std::make_unique<BitBangEngine>(std::move(transport));
    if (!engine->start(why))
        return nullptr;
    return engine;
}

} // namespace portlines
