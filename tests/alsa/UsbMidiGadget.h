// A USB MIDI interface in the test guest, on the real USB audio class
// driver: a MIDI gadget (one IN and one OUT jack) made through configfs on
// the emulated host controller dummy_hcd, which snd-usb-audio drives as any
// USB MIDI interface. The sequencer then has a kernel client named after
// the product, with the port "<product> MIDI 1". The gadget's own card
// ("MIDI Gadget") is the instrument's end: what is written to its rawmidi
// device arrives at that port, and what is sent to the port is read there.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "alsa/Patchbay.h"
#include "alsa/RawMidi.h"
#include "support/Wait.h"

namespace zuxtest {

class UsbMidiGadget {
public:
    // Made, not yet plugged in.
    // `configName` names its folder in configfs; two gadgets may be made,
    // but only one is plugged in at a time (the guest has one host port).
    explicit UsbMidiGadget(std::string product = "USB MIDI Interface", const std::string& configName = "zux")
        : root_("/sys/kernel/config/usb_gadget/" + configName), product_(std::move(product)) {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(root_ + "/strings/0x409", ec);
        fs::create_directories(root_ + "/configs/c.1/strings/0x409", ec);
        fs::create_directories(root_ + "/functions/midi.usb0", ec);
        made_ = !ec && put("idVendor", "0x1d6b") && put("idProduct", "0x0104") &&
                put("strings/0x409/manufacturer", "Test Maker") && put("strings/0x409/product", product_) &&
                put("strings/0x409/serialnumber", "0001") && put("configs/c.1/strings/0x409/configuration", "MIDI") &&
                put("functions/midi.usb0/in_ports", "1") && put("functions/midi.usb0/out_ports", "1");
        fs::create_directory_symlink(root_ + "/functions/midi.usb0", root_ + "/configs/c.1/midi.usb0", ec);
        made_ = made_ && !ec;
    }
    ~UsbMidiGadget() {
        unplug();
        deviceEnd_.reset();
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::remove(root_ + "/configs/c.1/midi.usb0", ec);
        for (const char* dir : {"configs/c.1/strings/0x409", "configs/c.1", "functions/midi.usb0", "strings/0x409", ""})
            fs::remove(root_ + "/" + dir, ec);
    }
    UsbMidiGadget(const UsbMidiGadget&) = delete;
    UsbMidiGadget& operator=(const UsbMidiGadget&) = delete;

    bool made() const { return made_; }
    const std::string& product() const { return product_; }
    std::string portName() const { return product_ + " MIDI 1"; }
    // The interface's sequencer client, or -1 while it is not plugged in.
    int client() { return Patchbay().client(product_); }

    // Plugs it into the host port and waits until the interface's port is
    // on the sequencer and the device's end can be opened.
    bool plug() {
        std::string udc;
        for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc")) udc = entry.path().filename();
        if (udc.empty() || !put("UDC", udc)) return false;
        plugged_ = true;
        Patchbay sequencer;
        if (!waitFor([&] { return sequencer.find(product_, portName()).has_value(); }, std::chrono::seconds(60)))
            return false;
        const int card = gadgetCard();
        if (card < 0) return false;
        deviceEnd_ = std::make_unique<RawMidi>("hw:" + std::to_string(card) + ",0");
        return deviceEnd_->error() == 0;
    }

    // Pulls the cable: the interface leaves the sequencer.
    void unplug() {
        if (!plugged_) return;
        plugged_ = false;
        put("UDC", "");
        Patchbay sequencer;
        waitFor([&] { return sequencer.client(product_) < 0; }, std::chrono::seconds(60));
    }

    // The instrument's end since the last plug(); a write there after the
    // cable was pulled fails. Join the threads that use it before the
    // gadget goes.
    RawMidi& deviceEnd() { return *deviceEnd_; }

private:
    bool put(const std::string& file, const std::string& value) {
        std::ofstream out(root_ + "/" + file);
        out << value << '\n';
        out.flush();
        return static_cast<bool>(out);
    }

    // The card of the gadget's own end, found by its name in /proc/asound/cards.
    static int gadgetCard() {
        std::ifstream cards("/proc/asound/cards");
        std::string line;
        while (std::getline(cards, line))
            if (line.find("]: MIDI Gadget") != std::string::npos) return std::stoi(line);
        return -1;
    }

    const std::string root_;
    std::string product_;
    bool made_ = false;
    bool plugged_ = false;
    std::unique_ptr<RawMidi> deviceEnd_;
};

}  // namespace zuxtest
