/*
 * Wraps a backend so that callers deal in the levels they mean while the port gets the levels its
 * wiring needs. Writes are inverted on the way down and CTS on the way up, after the read delay;
 * the rest passes straight through.
 */
#include "profile_backend.h"

#include "line_batch.h"
#include "timing.h"

namespace portlines {

namespace {

class ProfileBackend final : public LineBackend {
public:
    ProfileBackend(std::unique_ptr<LineBackend> port, const LineProfile &profile)
        : port_(std::move(port)), profile_(profile)
    {
    }

    // Comparing with the flag inverts when it is set: on = true with invertDtr = true drives
    // false.
    bool setDtr(bool on) override { return port_->setDtr(on != profile_.invertDtr); }
    bool setRts(bool on) override { return port_->setRts(on != profile_.invertRts); }
    bool setBreak(bool on) override { return port_->setBreak(on != profile_.invertTxd); }
    // The wait must come before the read to give a late CTS time to settle. When the read fails,
    // `on` keeps its old value.
    bool cts(bool &on) override
    {
        // Inside a batched section the read delay is states on the wire.
        if (LineBatch *b = port_->batch(); b && b->active())
            b->delay(profile_.readDelayUs);
        else
            waitMicroseconds(profile_.readDelayUs);
        bool port = true;
        if (!port_->cts(port))
            return false;
        on = port != profile_.invertCts;
        return true;
    }
    // The wire is the bus's: its level is the one the program means.
    int dataWire() const override { return port_->dataWire(); }
    Cause error() const override { return port_->error(); }
    LineBatch *batch() override { return port_->batch(); }

    // Leaves this wrapper without a port, so no line operation may follow.
    std::unique_ptr<LineBackend> release() { return std::move(port_); }

private:
    std::unique_ptr<LineBackend> port_;
    LineProfile profile_;
};

} // namespace

std::unique_ptr<LineBackend> withProfile(std::unique_ptr<LineBackend> backend, const LineProfile &profile)
{
    // The inner port is moved out before the assignment destroys the old wrapper, so it stays open
    // and profiles never stack.
    if (auto *wrapped = dynamic_cast<ProfileBackend *>(backend.get()))
        backend = wrapped->release();
    if (!backend || profile.isDefault())
        return backend;
    return std::make_unique<ProfileBackend>(std::move(backend), profile);
}

} // namespace portlines
