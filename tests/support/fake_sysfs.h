// A tree shaped like Linux's sysfs and /dev, for the serial access layer's discovery: USB
// devices with their interfaces and ports, the tty class linking to them, and device nodes
// that may point at a real terminal (a pseudo-terminal's slave).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "link/serial_port.h"

namespace tolvex::testing {

class FakeSysfs {
  public:
    // Builds an empty tty class under `root`/sys and an empty `root`/dev.
    explicit FakeSysfs(const std::filesystem::path& root) : sys_(root / "sys"), dev_(root / "dev") {
        std::filesystem::create_directories(sys_ / "class" / "tty");
        std::filesystem::create_directories(dev_);
    }

    SerialPortPlaces Places() const { return {sys_.string(), dev_.string()}; }

    struct UsbPort {
        std::string tty;        // "ttyUSB0"
        std::string usbDevice;  // its USB device's name, the USB path: "1-2", "1-1.4"
        std::string interface = "1.0";
        std::string vendor = "0403";
        std::string serial;  // the attributes left out when empty
        std::string product;
        std::string manufacturer;
        std::optional<std::string> latency = "16";  // ftdi_sio's latency_timer; none when empty
    };

    // An FTDI port, the rest as UsbPort has it.
    static UsbPort Ftdi(std::string tty, std::string usbDevice, std::string serial = "",
                        std::string product = "") {
        UsbPort port;
        port.tty = std::move(tty);
        port.usbDevice = std::move(usbDevice);
        port.serial = std::move(serial);
        port.product = std::move(product);
        return port;
    }

    // A USB serial port as the kernel shows it: the USB device, its interface, the port with its
    // latency_timer, and the tty class entry whose device is that port.
    void AddUsbPort(const UsbPort& port) {
        const std::filesystem::path usb = sys_ / "devices" / "pci0000:00" / "usb1" / port.usbDevice;
        const std::filesystem::path portDir =
            usb / (port.usbDevice + ":" + port.interface) / port.tty;
        std::filesystem::create_directories(portDir);
        Write(usb / "idVendor", port.vendor + "\n");
        WriteIfAny(usb / "serial", port.serial);
        WriteIfAny(usb / "product", port.product);
        WriteIfAny(usb / "manufacturer", port.manufacturer);
        if (port.latency) {
            Write(portDir / "latency_timer", *port.latency + "\n");
        }
        AddClassEntry(port.tty, portDir);
    }

    // A terminal that is no USB port: a UART on the main board (its device has no USB device
    // above it), or, without a device, a virtual console.
    void AddOtherTty(const std::string& tty, bool withDevice) {
        if (withDevice) {
            const std::filesystem::path platform = sys_ / "devices" / "platform" / "serial8250";
            std::filesystem::create_directories(platform);
            AddClassEntry(tty, platform);
        } else {
            const std::filesystem::path entry = sys_ / "devices" / "virtual" / "tty" / tty;
            std::filesystem::create_directories(entry);
            std::filesystem::create_directory_symlink(entry, sys_ / "class" / "tty" / tty);
        }
    }

    // Makes /dev/<tty> a link to `target` (a pseudo-terminal's slave).
    void Node(const std::string& tty, const std::string& target) {
        std::filesystem::create_symlink(target, dev_ / tty);
    }

    std::filesystem::path LatencyFile(const std::string& tty) const {
        return sys_ / "class" / "tty" / tty / "device" / "latency_timer";
    }
    std::string Latency(const std::string& tty) const {
        std::ifstream in(LatencyFile(tty));
        std::string text;
        std::getline(in, text);
        return text;
    }

  private:
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }
    static void WriteIfAny(const std::filesystem::path& file, const std::string& text) {
        if (!text.empty()) {
            Write(file, text + "\n");
        }
    }
    // class/tty/<tty> -> <device>/tty/<tty>, whose "device" leads back to <device>.
    void AddClassEntry(const std::string& tty, const std::filesystem::path& device) {
        const std::filesystem::path entry = device / "tty" / tty;
        std::filesystem::create_directories(entry);
        std::filesystem::create_directory_symlink(std::filesystem::path("../.."), entry / "device");
        std::filesystem::create_directory_symlink(entry, sys_ / "class" / "tty" / tty);
    }

    std::filesystem::path sys_;
    std::filesystem::path dev_;
};

}  // namespace tolvex::testing
