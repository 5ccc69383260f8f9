// carrier.cpp - carrier commands outside a job.
#include "carrier.h"

#include "pappl/device_lease.h"

namespace fcapp {

// Moves the carrier by sending the printer a tiny formatter document with no page data.
// moveCarrier leases and opens the device, and the formatter's bytes reach it through this sink,
// which treats a short write as failure. The sink keeps the bare device pointer, so it must not
// outlive the open device.
fchost::Sink deviceSink(pappl_device_t *device)
{
    return [device](const uint8_t *bytes, size_t count) {
        return papplDeviceWrite(device, bytes, count) == ssize_t(count);
    };
}

const char *carrierMoved(CarrierMove move)
{
    return move == CarrierMove::InstallPosition
               ? "Carrier moved to the cartridge installation position."
               : "Carrier sent home.";
}

void moveCarrier(pappl_printer_t *printer, CarrierMove move)
{
    // Not while a job holds the device, even one PAPPL no longer counts.
    const auto lease = PrinterLease::tryAcquire(printer);
    pappl_device_t *device = lease ? papplPrinterOpenDevice(printer) : nullptr;
    if (!device)
        throw fchost::Error("The printer is busy or its device cannot be opened.");
    bool ok = true;
    try {
        fchost::JobSettings settings;
        settings.planes = 1;
        settings.width = 16;
        fchost::Formatter formatter(settings, deviceSink(device));
        formatter.startDoc();
        if (move == CarrierMove::InstallPosition)
            formatter.installCartridge();
        else
            formatter.sendCartridgeHome();
        formatter.endDoc();
        ok = formatter.ok();
    } catch (const fchost::Error &) {
        // The error is only noted here, so that the device is flushed and closed before
        // moveCarrier throws its own; otherwise it would stay open.
        ok = false;
    }
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
    if (!ok)
        throw fchost::Error("Unable to write to the printer.");
}

} // namespace fcapp
