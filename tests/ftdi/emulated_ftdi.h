// FT232R models (ft232r_model.h) on an emulated USB bus: umockdev presents
// each in sysfs, udev and /dev/bus/usb, and answers usbdevfs on its device
// node, so the real libusb and libftdi run on top of the model. The test
// program runs under umockdev-wrapper (its preload library).
#pragma once

#include "ft232r_model.h"

#include <functional>
#include <memory>

namespace ftdimodel {

class EmulatedUsb {
public:
    EmulatedUsb();
    ~EmulatedUsb();
    EmulatedUsb(const EmulatedUsb &) = delete;
    EmulatedUsb &operator=(const EmulatedUsb &) = delete;

    // Plugs in a chip; the first is device 001/002, the next 001/003...
    // With a tty: the interface is bound to ftdi_sio and has ttyUSBn.
    void plug(const Options &options);

    // Looks at (or changes) chip `index` while nothing talks to it.
    void with(int index, const std::function<void(Ft232r &)> &look);

    bool usable() const; // umockdev's preload is in this process

    // Called, on umockdev's thread, as a client unbinds ftdi_sio from chip
    // `index`, before the client hears back: a test's way to end a program
    // at that very moment.
    void onUnbind(int index, std::function<void()> call);

    // The kernel takes a dead program's claim back as it closes its files;
    // umockdev 0.17 does not always tell that a client went (not when it
    // died in the middle of a request). A test that has seen its program
    // end says so: the first client that claimed chip `index` is gone.
    void programEnded(int index);

    struct Private;

private:
    std::unique_ptr<Private> d_;
};

} // namespace ftdimodel
