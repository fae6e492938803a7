/*
 * Presents modelled chips as USB devices and answers the usbdevfs requests made on their nodes.
 * Plugging one in writes a device record into the testbed and hooks three callbacks to the node,
 * which share one Chip through their user data. A submitted transfer becomes an Urb: control
 * transfers end at once, bulk ones queue until the model takes their bytes or yields samples, and
 * either way they land in the done queue, from which the submitting client reaps them. Requests to
 * claim or rebind the interface first drop a claim whose holder is dead.
 */
#include "emulated_ftdi.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <memory>
#include <deque>
#include <string>
#include <vector>

namespace ftdimodel {

namespace {

// A transfer as the host submitted it, and how it ended. The client's
// memory is written when it is reaped, as the kernel does.
struct Urb {
    std::shared_ptr<UMockdevIoctlClient> client; // whose it is: only that client reaps it
    unsigned long address = 0;      // the client's struct usbdevfs_urb
    std::vector<std::uint8_t> data; // bulk OUT: what goes out; IN and control: what comes back
    std::size_t sent = 0;           // bulk OUT: bytes the chip took so far
    int status = 0;
    int actual = 0;
    std::size_t offset = 0;         // where `data` goes in the buffer: 8 after a control setup
    std::size_t length = 0;         // bulk IN: the most it takes
};

// One plugged device with its queues. The callbacks receive its raw address, so it lives behind a
// unique_ptr and must not move while the handler can still fire.
struct Chip {
    std::unique_ptr<Ft232r> model;
    std::string devnode;
    std::string sysfs;
    std::deque<Urb> pendingOut; // waiting for room in the chip
    std::deque<Urb> pendingIn;  // waiting for samples
    std::deque<Urb> done;       // waiting to be reaped
    UMockdevIoctlBase *handler = nullptr;
    UMockdevIoctlClient *owner = nullptr; // the client holding the claim (a reference)
    std::function<void()> unbound;        // EmulatedUsb::onUnbind
    // Clears the flag before calling out, so the callback already finds the driver unbound.
    void unbind()
    {
        model->driverBound = false;
        if (unbound)
            unbound();
    }
    // The kernel takes a dead process's claim back as it closes its files.
    std::shared_ptr<UMockdevIoctlClient> first; // the first client to claim it
    // Compared by address only and holds no reference of its own; `first` keeps that object alive,
    // so a later client cannot turn up at the same address.
    UMockdevIoctlClient *gone = nullptr;        // EmulatedUsb::programEnded
    // A client gone: its transfers go with it, as the kernel cancels them,
    // and so does its claim.
    void forget(UMockdevIoctlClient *client)
    {
        // Transfers are erased rather than finished, since nobody is left to reap them.
        const auto its = [client](const Urb &u) { return u.client.get() == client; };
        pendingOut.erase(std::remove_if(pendingOut.begin(), pendingOut.end(), its), pendingOut.end());
        pendingIn.erase(std::remove_if(pendingIn.begin(), pendingIn.end(), its), pendingIn.end());
        done.erase(std::remove_if(done.begin(), done.end(), its), done.end());
        if (owner && owner == client) {
            model->claimed = false;
            g_object_unref(owner);
            owner = nullptr;
        }
    }
    // The kernel takes a dead process's claim back as it closes its files.
    void dropClaimOfTheGone()
    {
        // Death shows in two ways: programEnded named this client, or umockdev reports it
        // disconnected. Each request that tests `claimed` calls this first, or a dead holder would
        // keep the next client at EBUSY.
        if (owner && (owner == gone || !umockdev_ioctl_client_get_connected(owner)))
            forget(owner);
    }
    void claimFor(UMockdevIoctlClient *client)
    {
        if (!first)
            first.reset(static_cast<UMockdevIoctlClient *>(g_object_ref(client)), g_object_unref);
        model->claimed = true;
        // Releasing the interface clears only `claimed`, so an earlier owner's reference may still
        // be held here and has to be dropped.
        if (owner)
            g_object_unref(owner);
        owner = static_cast<UMockdevIoctlClient *>(g_object_ref(client));
    }
};

} // namespace

struct EmulatedUsb::Private {
    UMockdevTestbed *testbed = nullptr;
    std::vector<std::unique_ptr<Chip>> chips;
};

namespace {

void finish(Chip &chip, Urb u, int status, int actual)
{
    u.status = status;
    u.actual = actual;
    chip.done.push_back(std::move(u));
}

// Offers the OUT transfers waiting for room to the chip again, in order.
void retryOut(Chip &chip)
{
    // Only the front transfer is offered, and a partly taken one stays there, so a later write
    // cannot overtake it. With 600 bytes queued and 384 taken, `sent` is 384 and the next round
    // offers the last 216.
    while (!chip.pendingOut.empty()) {
        Urb &u = chip.pendingOut.front();
        u.sent += chip.model->bulkOut(u.data.data() + u.sent, u.data.size() - u.sent);
        if (u.sent < u.data.size())
            return;
        Urb whole = std::move(u);
        chip.pendingOut.pop_front();
        const int length = static_cast<int>(whole.data.size());
        // An empty `data` tells the reap that there is nothing to copy back into the client's
        // buffer.
        whole.data.clear();
        finish(chip, std::move(whole), 0, length);
    }
}

// Answers the IN transfers waiting, in order: at once where the chip has
// samples coming (states queued, or samples waiting); with none coming,
// only the one the host waits for (`waiting`'s, as it reaps), when the
// latency timer runs out. A read queued before its write so waits for the
// write's samples.
void serveIn(Chip &chip, UMockdevIoctlClient *waiting)
{
    while (!chip.pendingIn.empty()) {
        // A queued transfer's client is not null, so passing nullptr for `waiting` means that
        // reads end only when samples are coming.
        if (!chip.model->samplesComing() && chip.pendingIn.front().client.get() != waiting)
            return;
        Urb u = std::move(chip.pendingIn.front());
        chip.pendingIn.pop_front();
        u.data = chip.model->bulkIn(u.length);
        const int actual = static_cast<int>(u.data.size());
        finish(chip, std::move(u), 0, actual);
        // The read may have freed room for samples, which lets a stalled clock run and a waiting
        // write go on.
        retryOut(chip);
        waiting = nullptr;
    }
}

// Takes one transfer in. Failures are recorded as the transfer's status and not returned, so the
// submit request succeeds and the client learns of them on reaping.
void submit(Chip &chip, UMockdevIoctlClient *client, const usbdevfs_urb &urb, const std::uint8_t *buffer,
            unsigned long address)
{
    Urb u;
    u.client.reset(static_cast<UMockdevIoctlClient *>(g_object_ref(client)), g_object_unref);
    u.address = address;
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL && urb.buffer_length >= 8) {
        const std::uint8_t *b = buffer;
        const Setup setup{b[0], b[1], std::uint16_t(b[2] | b[3] << 8), std::uint16_t(b[4] | b[5] << 8),
                          std::uint16_t(b[6] | b[7] << 8)};
        // The payload is bounded by both the setup's length and the buffer: a request for 255
        // bytes in a 26-byte buffer has room for 18.
        const int room = std::min<int>(setup.length, urb.buffer_length - 8);
        std::vector<std::uint8_t> data(buffer + 8, buffer + 8 + room);
        u.offset = 8;
        if (!chip.model->control(setup, data))
            return finish(chip, std::move(u), -EPIPE, 0);
        const bool in = (setup.requestType & 0x80) != 0;
        // Neither count includes the 8 setup bytes: a read reports what the model answered, a
        // write its whole payload.
        const int actual = in ? static_cast<int>(data.size()) : room;
        if (in)
            u.data = std::move(data);
        return finish(chip, std::move(u), 0, actual);
    }
    // Control transfers too short for a setup packet also end here.
    if (urb.type != USBDEVFS_URB_TYPE_BULK)
        return finish(chip, std::move(u), -EINVAL, 0);
    Ft232r &model = *chip.model;
    // Halts once: with `stallAfterOuts` at 2, the write arriving after two counted ones is
    // refused. Setting it to -1 disarms it, so the same write passes once the halt is cleared.
    if (urb.endpoint == 0x02 && model.stallAfterOuts >= 0 && model.outTransfers >= model.stallAfterOuts) {
        model.halted = true;
        model.stallAfterOuts = -1;
    }
    // One flag stands for both directions, so reads fail too. Refused transfers are not counted.
    if (model.halted)
        return finish(chip, std::move(u), -EPIPE, 0);
    if (urb.endpoint == 0x02) {
        ++chip.model->outTransfers;
        u.data.assign(buffer, buffer + urb.buffer_length);
        chip.pendingOut.push_back(std::move(u));
        retryOut(chip);
        serveIn(chip, nullptr);
        return;
    }
    ++chip.model->inTransfers;
    u.length = static_cast<std::size_t>(urb.buffer_length);
    chip.pendingIn.push_back(std::move(u));
    serveIn(chip, nullptr);
}

// Dispatches one request. Each path completes the client exactly once through `ok` or `fail` and
// returns TRUE, which tells umockdev that the request was handled.
gboolean onIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *chip = static_cast<Chip *>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    const auto ok = [client](long result = 0) { umockdev_ioctl_client_complete(client, result, 0); return TRUE; };
    const auto fail = [client](int code) { umockdev_ioctl_client_complete(client, -1, code); return TRUE; };
    // `arg` holds the client's pointer; this fetches the block it points to, or gives null if that
    // fails, which the cases below report as EFAULT.
    const auto resolve = [arg](gsize size) -> void * {
        UMockdevIoctlData *d = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
        return d ? d->data : nullptr;
    };
    Ft232r &model = *chip->model;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        auto *caps = static_cast<std::uint32_t *>(resolve(sizeof(std::uint32_t)));
        if (!caps)
            return fail(EFAULT);
        *caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM
            | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        return ok();
    }
    case USBDEVFS_GET_SPEED: return ok(2); // full speed
    case USBDEVFS_CONNECTINFO: {
        auto *info = static_cast<usbdevfs_connectinfo *>(resolve(sizeof(usbdevfs_connectinfo)));
        if (!info)
            return fail(EFAULT);
        info->devnum = 2;
        info->slow = 0;
        return ok();
    }
    case USBDEVFS_GETDRIVER: {
        auto *driver = static_cast<usbdevfs_getdriver *>(resolve(sizeof(usbdevfs_getdriver)));
        if (!driver)
            return fail(EFAULT);
        if (!model.driverBound)
            return fail(ENODATA);
        std::strcpy(driver->driver, "ftdi_sio");
        return ok();
    }
    case USBDEVFS_IOCTL: {
        auto *command = static_cast<usbdevfs_ioctl *>(resolve(sizeof(usbdevfs_ioctl)));
        if (!command)
            return fail(EFAULT);
        if (command->ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (!model.driverBound)
                return fail(ENODATA);
            chip->unbind();
            return ok();
        }
        if (command->ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            chip->dropClaimOfTheGone();
            if (model.claimed)
                return fail(EBUSY);
            model.driverBound = true;
            return ok();
        }
        return fail(ENOTTY);
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        auto *claim = static_cast<usbdevfs_disconnect_claim *>(resolve(sizeof(usbdevfs_disconnect_claim)));
        if (!claim)
            return fail(EFAULT);
        chip->dropClaimOfTheGone();
        // Checked before the unbind, so a refused request leaves the driver bound.
        if (model.claimed)
            return fail(EBUSY);
        if (model.driverBound)
            chip->unbind();
        chip->claimFor(client);
        return ok();
    }
    case USBDEVFS_CLAIMINTERFACE:
        chip->dropClaimOfTheGone();
        // Unlike the combined request above, this one does not unbind: a bound driver makes it
        // fail, and the client has to disconnect it first.
        if (model.driverBound || model.claimed)
            return fail(EBUSY);
        chip->claimFor(client);
        return ok();
    case USBDEVFS_RELEASEINTERFACE:
        model.claimed = false;
        return ok();
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
        model.halted = false;
        return ok();
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        return ok();
    case USBDEVFS_SUBMITURB: {
        const unsigned long address = *reinterpret_cast<unsigned long *>(arg->data);
        UMockdevIoctlData *urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        if (!urb)
            return fail(EFAULT);
        const usbdevfs_urb copy = *reinterpret_cast<usbdevfs_urb *>(urb->data);
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(urb, offsetof(usbdevfs_urb, buffer),
                                                                static_cast<gsize>(copy.buffer_length), nullptr);
        if (!buffer)
            return fail(EFAULT);
        submit(*chip, client, copy, buffer->data, address);
        return ok();
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        const auto isMine = [client](const Urb &u) { return u.client.get() == client; };
        // The latency timer may run out only if this client has nothing finished, so completed
        // transfers come first and modelled time does not jump needlessly.
        if (std::none_of(chip->done.begin(), chip->done.end(), isMine))
            serveIn(*chip, client);
        const auto mine = std::find_if(chip->done.begin(), chip->done.end(), isMine);
        if (mine == chip->done.end())
            return fail(EAGAIN);
        const Urb u = std::move(*mine);
        chip->done.erase(mine);
        // The client's pointer to its URB, then the URB's outcome in place.
        UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
        if (!pointer)
            return fail(EFAULT);
        // The address must be stored first: the next resolve follows this pointer to reach the
        // client's urb.
        umockdev_ioctl_data_update(pointer, 0, reinterpret_cast<guint8 *>(const_cast<unsigned long *>(&u.address)),
                                   sizeof u.address);
        UMockdevIoctlData *urbData = umockdev_ioctl_data_resolve(pointer, 0, sizeof(usbdevfs_urb), nullptr);
        if (!urbData)
            return fail(EFAULT);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
        urb->status = u.status;
        urb->actual_length = u.actual;
        // Writes and discarded transfers carry no data, so the buffer is copied into only for a
        // read or a control reply.
        if (!u.data.empty()) {
            UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                                    static_cast<gsize>(urb->buffer_length), nullptr);
            if (!buffer)
                return fail(EFAULT);
            // Control replies land behind the setup packet: 18 bytes at offset 8 fill a 26-byte
            // buffer exactly.
            std::memcpy(buffer->data + u.offset, u.data.data(),
                        std::min<std::size_t>(u.data.size(), static_cast<std::size_t>(buffer->data_len) - u.offset));
        }
        return ok();
    }
    // Only queued transfers can be discarded; one already finished gives EINVAL and is still
    // reaped as usual. A discarded transfer moves to `done` and has to be reaped too.
    case USBDEVFS_DISCARDURB: {
        const unsigned long address = *reinterpret_cast<unsigned long *>(arg->data);
        for (auto it = chip->pendingOut.begin(); it != chip->pendingOut.end(); ++it) {
            // Two processes may use the same address, so the client has to match as well.
            if (it->address == address && it->client.get() == client) {
                Urb u = std::move(*it);
                chip->pendingOut.erase(it);
                const int sent = static_cast<int>(u.sent);
                u.data.clear();
                finish(*chip, std::move(u), -ENOENT, sent);
                return ok();
            }
        }
        for (auto it = chip->pendingIn.begin(); it != chip->pendingIn.end(); ++it) {
            if (it->address == address && it->client.get() == client) {
                Urb u = std::move(*it);
                chip->pendingIn.erase(it);
                finish(*chip, std::move(u), -ENOENT, 0);
                return ok();
            }
        }
        return fail(EINVAL);
    }
    default: return fail(ENOTTY);
    }
}

// The descriptors, read from the device node as from usbfs.
gboolean onRead(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    auto *chip = static_cast<Chip *>(data);
    UMockdevIoctlData *buffer = umockdev_ioctl_client_get_arg(client);
    const std::vector<std::uint8_t> d = chip->model->descriptors();
    // A short buffer gets the first part; the whole is 50 bytes, 18 for the device and 32 for the
    // configuration.
    const std::size_t n = std::min<std::size_t>(d.size(), static_cast<std::size_t>(buffer->data_len));
    std::memcpy(buffer->data, d.data(), n);
    umockdev_ioctl_client_complete(client, static_cast<long>(n), 0);
    return TRUE;
}

// A process that goes without releasing: the kernel takes its claim back,
// and leaves the driver unbound.
void onVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer data)
{
    static_cast<Chip *>(data)->forget(client);
}

} // namespace

EmulatedUsb::EmulatedUsb() : d_(std::make_unique<Private>())
{
    d_->testbed = umockdev_testbed_new();
}

EmulatedUsb::~EmulatedUsb()
{
    // Each node is detached before its handler is released. The chips themselves go only after
    // this body, so the pointers given to the callbacks stay valid until then.
    for (auto &chip : d_->chips) {
        umockdev_testbed_detach_ioctl(d_->testbed, chip->devnode.c_str(), nullptr);
        g_object_unref(chip->handler);
    }
    g_object_unref(d_->testbed);
}

bool EmulatedUsb::usable() const { return umockdev_in_mock_environment(); }

void EmulatedUsb::plug(const Options &options)
{
    auto chip = std::make_unique<Chip>();
    chip->model = std::make_unique<Ft232r>(options);
    // The other numbers follow from this one: the second chip has devnum 3, sysfs name 1-2, device
    // number 189:2 and, with a tty, ttyUSB1.
    const int devnum = 2 + static_cast<int>(d_->chips.size());
    char devnode[64], record[1024];
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", devnum);
    // The device as umockdev-record writes one: sysfs path, node, udev
    // properties, attributes (H: in hex).
    std::string text;
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\nN: bus/usb/001/%03d\nE: DEVNAME=%s\n"
                  "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: BUSNUM=001\nE: DEVNUM=%03d\nE: PRODUCT=403/%x/%x\n",
                  devnum - 1, devnum, devnode, devnum, options.productId, options.bcdDevice);
    text += record;
    std::snprintf(record, sizeof record,
                  "A: busnum=1\nA: devnum=%d\nA: idVendor=0403\nA: idProduct=%04x\nA: bcdDevice=%04x\n"
                  "A: speed=12\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bDeviceClass=00\n"
                  "A: dev=189:%d\n",
                  devnum, options.productId, options.bcdDevice, devnum - 1);
    text += record;
    text += "A: manufacturer=" + options.manufacturer + "\nA: product=" + options.product + "\nA: serial="
        + options.serial + "\nH: descriptors=";
    for (std::uint8_t byte : chip->model->descriptors()) {
        std::snprintf(record, sizeof record, "%02X", byte);
        text += record;
    }
    text += "\n\n";
    // Its interface, bound to ftdi_sio, with its tty (Options::tty).
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d/1-%d:1.0\nE: DEVTYPE=usb_interface\n"
                  "E: SUBSYSTEM=usb\nE: DRIVER=ftdi_sio\nA: bInterfaceNumber=00\n\n"
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d/1-%d:1.0/ttyUSB%d\nE: SUBSYSTEM=usb-serial\n\n"
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d/1-%d:1.0/ttyUSB%d/tty/ttyUSB%d\nN: ttyUSB%d\n"
                  "E: DEVNAME=/dev/ttyUSB%d\nE: SUBSYSTEM=tty\nA: dev=188:%d\n\n",
                  devnum - 1, devnum - 1, devnum - 1, devnum - 1, devnum - 2, devnum - 1, devnum - 1, devnum - 2,
                  devnum - 2, devnum - 2, devnum - 2, devnum - 2);
    if (options.tty)
        text += record;
    umockdev_testbed_add_from_string(d_->testbed, text.c_str(), nullptr);
    chip->devnode = devnode;
    chip->handler = umockdev_ioctl_base_new();
    // The raw pointer stays good after the move into `chips`, which hands over ownership without
    // moving the Chip.
    g_signal_connect(chip->handler, "handle-ioctl", G_CALLBACK(onIoctl), chip.get());
    g_signal_connect(chip->handler, "handle-read", G_CALLBACK(onRead), chip.get());
    g_signal_connect(chip->handler, "client-vanished", G_CALLBACK(onVanished), chip.get());
    umockdev_testbed_attach_ioctl(d_->testbed, devnode, chip->handler, nullptr);
    d_->chips.push_back(std::move(chip));
}

void EmulatedUsb::onUnbind(int index, std::function<void()> call)
{
    // An index without a chip, negative ones included, makes at() throw. A new callback replaces
    // the old one, and an empty one turns the call off.
    d_->chips.at(static_cast<std::size_t>(index))->unbound = std::move(call);
}

void EmulatedUsb::programEnded(int index)
{
    Chip &chip = *d_->chips.at(static_cast<std::size_t>(index));
    // Only notes the client; the claim falls at the next request that claims or rebinds. If nobody
    // has claimed yet, this stays null and changes nothing.
    chip.gone = chip.first.get();
}

void EmulatedUsb::with(int index, const std::function<void(Ft232r &)> &look)
{
    look(*d_->chips.at(static_cast<std::size_t>(index))->model);
}

} // namespace ftdimodel
