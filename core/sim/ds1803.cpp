#include "ds1803.h"

namespace sim {

namespace {
constexpr std::uint8_t kWritePot0 = 0xA9;
constexpr std::uint8_t kWritePot1 = 0xAA;
constexpr std::uint8_t kWriteBoth = 0xAF;
} // namespace

void Ds1803::onStart()
{
    // A START, repeated or not, begins a new address byte.
    state_ = State::Address;
    bit_ = 0;
    shift_ = 0;
    pullLow_ = false;
}

void Ds1803::onStop()
{
    state_ = State::Idle;
    bit_ = 0;
    pullLow_ = false;
}

void Ds1803::onClockRise(bool data)
{
    switch (state_) {
    case State::Idle:
    case State::Ignore:
        return;
    case State::Address:
    case State::Command:
    case State::Data:
        if (bit_ < 8)
            shift_ = static_cast<std::uint8_t>((shift_ << 1) | (data ? 1 : 0));
        ++bit_; // the ninth clock is our acknowledge, driven since the fall
        return;
    case State::Send:
        if (bit_ == 8)
            masterAcked_ = !data; // the master pulls low to ask for more
        ++bit_;
        return;
    }
}

void Ds1803::onClockFall()
{
    switch (state_) {
    case State::Idle:
    case State::Ignore:
        return;
    case State::Address:
    case State::Command:
    case State::Data:
        if (bit_ == 8)
            byteReceived();           // acknowledge (or not) on the ninth clock
        else if (bit_ == 9)
            sendNext();               // ninth clock over: release, move on
        return;
    case State::Send:
        if (bit_ < 8)
            pullLow_ = !(out_ & (0x80 >> bit_));
        else if (bit_ == 8)
            pullLow_ = false;         // the master's acknowledge bit
        else
            sendNext();
        return;
    }
}

void Ds1803::leaveMidRead()
{
    state_ = State::Send;
    readIndex_ = 1;
    out_ = wipers_[0];
    bit_ = 3;
    pullLow_ = !(out_ & (0x80 >> bit_));
}

void Ds1803::leaveMidAcknowledge()
{
    state_ = State::Address;
    shift_ = static_cast<std::uint8_t>(address() << 1);
    bit_ = 8;
    pullLow_ = true;
}

void Ds1803::stickWiper(std::uint8_t value)
{
    stuck_ = value;
    wipers_[0] = value;
}

// Eight bits in, the clock just fell: decide the acknowledge and act on it.
void Ds1803::byteReceived()
{
    bool ack = false;
    switch (state_) {
    case State::Address:
        ack = (shift_ >> 1) == address();
        break;
    case State::Command:
        command_ = shift_;
        ack = command_ == kWritePot0 || command_ == kWritePot1 || command_ == kWriteBoth;
        break;
    case State::Data:
        // The wiper moves on the data byte's acknowledge, not at STOP.
        if ((command_ == kWritePot0 || command_ == kWriteBoth) && stuck_ < 0)
            wipers_[0] = shift_;
        if (command_ == kWritePot1 || command_ == kWriteBoth)
            wipers_[1] = shift_;
        ++writes_;
        ack = true;
        break;
    default:
        break;
    }
    pullLow_ = ack;
    if (!ack)
        state_ = State::Ignore; // not for us, or not understood: wait for START or STOP
}

// The ninth clock just fell. Go on to the next byte.
void Ds1803::sendNext()
{
    pullLow_ = false;
    bit_ = 0;
    switch (state_) {
    case State::Address:
        if (!(shift_ & 1)) {
            state_ = State::Command;
            break;
        }
        readIndex_ = 0;
        [[fallthrough]];
    case State::Send:
        if (state_ == State::Send && !masterAcked_) {
            state_ = State::Ignore; // not-acknowledge: data stays released
            return;
        }
        state_ = State::Send;
        out_ = readIndex_ < 2 ? wipers_[readIndex_] : 0xFF;
        ++readIndex_;
        pullLow_ = !(out_ & 0x80);
        return;
    case State::Command:
        state_ = State::Data;
        break;
    default:
        // After the data byte the chip takes no more bytes; it answers the
        // next START or STOP only.
        state_ = State::Ignore;
        break;
    }
    shift_ = 0;
}

void Bus::setClock(bool high)
{
    if (high == scl_)
        return;
    scl_ = high;
    if (!chipPowered())
        return;
    if (high)
        chip_.onClockRise(data());
    else
        chip_.onClockFall();
}

void Bus::setData(bool high)
{
    const bool before = data();
    master_ = high;
    const bool after = data();
    if (!scl_ || before == after)
        return;
    ++(after ? stops_ : starts_);
    if (!chipPowered())
        return;
    if (after)
        chip_.onStop();
    else
        chip_.onStart();
}

bool Bus::data() const
{
    if (options_.dataStuckLow || options_.unpowered || !powered_)
        return false;
    return master_ && !(chipPowered() && chip_.pullsDataLow());
}

bool Bus::readBack() const
{
    return options_.brokenPath || data();
}

} // namespace sim
