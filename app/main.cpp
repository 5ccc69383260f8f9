// fc-printer-app - the fc two-cartridge inkjet as an IPP Everywhere service.
//
// PAPPL provides the IPP service, the web interface and the standard
// sub-commands (server, add, submit, status, ...); this file creates the
// system from the command-line options, keeps the state file and adds the
// cartridge actions.
#include <pappl/pappl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

#include "access.h"
#include "carrier.h"
#include "driver.h"
#include "fc.h"
#include "filters.h"
#include "ink.h"
#include "jobops.h"
#include "state.h"
#include "state_lock.h"
#include "supplies.h"
#include "testpage.h"
#include "webif.h"

namespace {

using namespace fcapp;

pappl_pr_driver_t drivers[] = {
    {kDriverName, "fc two-cartridge inkjet", nullptr, nullptr},
};

// Vendor IPP operations on a printer URI.
constexpr ipp_op_t kOpInstallCartridge = ipp_op_t(0x4F01);
constexpr ipp_op_t kOpSendCartridgeHome = ipp_op_t(0x4F02);
constexpr ipp_op_t kOpResetInkLevels = ipp_op_t(0x4F03);

// PAPPL 1.3.1's pages end with the footer and crash without one.
constexpr const char *kFooterHTML = "fc-printer-app " FC_VERSION_STRING;

// Allocator arenas of the server (see main).
constexpr int kServerArenas = 4;

struct ServerArgs {
    bool server = false;
    std::string socket; // the local socket PAPPL listens on
};

// PAPPL leaves its local socket behind when the server stops.  The server
// notes which file it listens on once it runs, and removes that file when
// it ends unless another server has since taken the path.
struct SocketFile {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
} socketFile;

// Where PAPPL 1.3.1's main loop puts the server's local socket.
std::string socketPathFor(const char *argv0)
{
    const char *slash = strrchr(argv0, '/');
    return localSocketPath(slash ? slash + 1 : argv0, getuid(), true);
}

// Once a second on the main loop: PAPPL's loop otherwise sleeps up to 30
// seconds between clients.  The first tick, once the server listens, notes
// its socket file.
bool tick(pappl_system_t *, void *data)
{
    if (socketFile.known)
        return true;
    const auto *args = static_cast<const ServerArgs *>(data);
    struct stat st;
    if (stat(args->socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        socketFile.device = st.st_dev;
        socketFile.inode = st.st_ino;
        socketFile.known = true;
    }
    return true;
}

void removeSocketFile(const ServerArgs &args)
{
    struct stat st;
    if (socketFile.known && stat(args.socket.c_str(), &st) == 0 && st.st_dev == socketFile.device &&
        st.st_ino == socketFile.inode)
        unlink(args.socket.c_str());
}

// A new printer: its pages and supplies, and the state follows it.
void printerCreatedCallback(pappl_printer_t *printer, void *data)
{
    printerCreated(printer, data);
    statePrinterCreated(printer);
}

std::optional<Cartridge> cartridgeNamed(const char *name)
{
    if (!name)
        return std::nullopt;
    if (!strcmp(name, "black"))
        return Cartridge::Black;
    if (!strcmp(name, "color"))
        return Cartridge::Color;
    if (!strcmp(name, "second-color"))
        return Cartridge::Color2;
    return std::nullopt;
}

// Refill the inks of a replaced cartridge and publish the new levels.
void resetInk(pappl_printer_t *printer, Cartridge c)
{
    inkBook().refill(papplPrinterGetID(printer), c);
    updateSupplies(printer);
    requestSave(printer);
}

bool ippOperation(pappl_client_t *client, void *)
{
    if (handleJobOperation(client))
        return true;
    const ipp_op_t op = papplClientGetOperation(client);
    if (op != kOpInstallCartridge && op != kOpSendCartridgeHome && op != kOpResetInkLevels)
        return false;
    pappl_printer_t *printer = papplClientGetPrinter(client);
    if (!printer) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_FOUND, "No printer at this URI.");
        return true;
    }
    if (papplClientIsAuthorized(client) != HTTP_STATUS_CONTINUE) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_NOT_AUTHORIZED, "Not authorized.");
        return true;
    }
    if (op == kOpResetInkLevels) {
        ipp_attribute_t *attr =
            ippFindAttribute(papplClientGetRequest(client), "fc-cartridge", IPP_TAG_KEYWORD);
        const auto c = cartridgeNamed(attr ? ippGetString(attr, 0, nullptr) : nullptr);
        if (!c) {
            papplClientRespondIPP(client, IPP_STATUS_ERROR_BAD_REQUEST,
                                  "Need fc-cartridge (keyword): black, color or second-color.");
            return true;
        }
        resetInk(printer, *c);
        papplClientRespondIPP(client, IPP_STATUS_OK, "Ink levels reset.");
        return true;
    }
    const CarrierMove move =
        op == kOpInstallCartridge ? CarrierMove::InstallPosition : CarrierMove::Home;
    try {
        moveCarrier(printer, move);
        papplClientRespondIPP(client, IPP_STATUS_OK, "%s", carrierMoved(move));
    } catch (const fchost::Error &e) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_BUSY, "%s", e.what());
    }
    return true;
}

pappl_loglevel_t logLevelOf(const char *value)
{
    if (!value)
        return PAPPL_LOGLEVEL_WARN;
    static const struct {
        const char *name;
        pappl_loglevel_t level;
    } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                  {"error", PAPPL_LOGLEVEL_ERROR},
                  {"warn", PAPPL_LOGLEVEL_WARN},
                  {"info", PAPPL_LOGLEVEL_INFO},
                  {"debug", PAPPL_LOGLEVEL_DEBUG}};
    for (const auto &l : levels)
        if (!strcmp(value, l.name))
            return l.level;
    return PAPPL_LOGLEVEL_WARN;
}

bool isLoopbackName(const char *name)
{
    return !strcasecmp(name, "localhost") || !strcmp(name, "127.0.0.1") || !strcmp(name, "::1") ||
           !strcmp(name, "[::1]");
}

pappl_system_t *systemCallback(int numOptions, cups_option_t *options, void *data)
{
    const auto *args = static_cast<const ServerArgs *>(data);
    const char *state = cupsGetOption("state-file", numOptions, options);
    const char *spool = cupsGetOption("spool-directory", numOptions, options);
    if (args->server && (!state || !*state || !spool || !*spool)) {
        fputs("fc-printer-app: the server needs -o state-file=FILE and -o spool-directory=DIR.\n",
              stderr);
        return nullptr;
    }
    if (std::string why; args->server && !lockStateAndSpool(state, spool, why)) {
        fprintf(stderr, "fc-printer-app: %s.\n", why.c_str());
        return nullptr;
    }
    int port = 0;
    if (const char *value = cupsGetOption("server-port", numOptions, options)) {
        char *end = nullptr;
        errno = 0;
        const long p = strtol(value, &end, 10);
        if (errno || *end || p < 0 || p > 65535) {
            fprintf(stderr, "fc-printer-app: bad server-port '%s'.\n", value);
            return nullptr;
        }
        port = int(p);
    }
    const char *logFile = cupsGetOption("log-file", numOptions, options);
    // listen-hostname=localhost keeps the service on loopback; without it
    // the printer is offered on every interface.
    const char *listen = cupsGetOption("listen-hostname", numOptions, options);
    if (listen && !*listen)
        listen = nullptr;
    pappl_soptions_t soptions =
        PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG;
    // On loopback alone TLS protects nothing, and PAPPL 1.3.1 offers a local
    // client one printer URI but two URI security schemes; without TLS the
    // lists agree.
    if (listen && isLoopbackName(listen))
        soptions |= PAPPL_SOPTIONS_NO_TLS;
    pappl_system_t *system = papplSystemCreate(
        soptions, "fc-printer-app", port, "_print,_universal", args->server ? spool : nullptr,
        logFile ? logFile : "-", logLevelOf(cupsGetOption("log-level", numOptions, options)),
        cupsGetOption("auth-service", numOptions, options), false);
    if (!system)
        return nullptr;
    papplSystemSetPrinterDrivers(system, 1, drivers, nullptr, printerCreatedCallback,
                                 driverCallback, nullptr);
    addFilters(system);
    if (!args->server)
        return system;

    if (!configureAccess(system, numOptions, options)) {
        papplSystemDelete(system);
        return nullptr;
    }
    if (const char *name = cupsGetOption("server-name", numOptions, options))
        papplSystemSetHostName(system, name);
    if (!papplSystemAddListeners(system, listen)) {
        fprintf(stderr, "fc-printer-app: unable to listen on port %d.\n", port);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetOperationCallback(system, ippOperation, nullptr);
    setSpoolDirectory(spool);
    loadState(system, state, spool);
    papplSystemSetSaveCallback(system, stateSaveCallback, nullptr);
    startStateWriter(system);
    papplSystemAddTimerCallback(system, time(nullptr), 1, tick, data);
    return system;
}

void usage(void *)
{
    puts("Usage: fc-printer-app SUB-COMMAND [OPTIONS] [FILENAME]");
    puts("");
    puts("Sub-commands: add, cancel, default, delete, devices, drivers, jobs, modify,");
    puts("options, printers, server, shutdown, status, submit (see PAPPL's documentation).");
    puts("");
    puts("Server options (-o NAME=VALUE):");
    puts("  state-file=FILE        State file (printers, defaults, ink levels); required");
    puts("  spool-directory=DIR    Spool directory; required");
    puts("  server-port=PORT       TCP port (default: chosen by PAPPL)");
    puts("  listen-hostname=NAME   Listen only on this address, e.g. localhost");
    puts("  server-name=NAME       Host name the service announces");
    puts("  log-file=FILE          Log file ('-' standard error, the default)");
    puts("  log-level=LEVEL        fatal, error, warn, info or debug");
    puts("  auth-service=SERVICE   PAM service for authentication");
    puts("  admin-group=GROUP      Group allowed to administer the service (lpadmin)");
    puts("  file-device-directory=DIR  Directory file: devices may write under (none)");
    puts("");
    puts(
        "Driver: fc_inkjet.  Add a printer: fc-printer-app add -d NAME -m fc_inkjet -v DEVICE-URI");
}

bool isServer(int argc, char *argv[])
{
    static const char *const valued = "dhjmnotuv";
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-' && argv[i][1] && !argv[i][2] && strchr(valued, argv[i][1])) {
            ++i;
            continue;
        }
        if (!strcmp(argv[i], "server"))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    ServerArgs args;
    args.server = isServer(argc, argv);
    if (args.server) {
        args.socket = socketPathFor(argv[0]);
        // A server's requests run on a pool of up to 64 threads;
        // with an allocator arena each, its memory would grow for as long as
        // new threads take new arenas.  A few arenas keep it flat.
        mallopt(M_ARENA_MAX, kServerArenas);
    }
    const int status =
        papplMainloop(argc, argv, FC_VERSION_STRING, kFooterHTML, 1, drivers, nullptr,
                      driverCallback, nullptr, nullptr, systemCallback, usage, &args);
    if (args.server)
        removeSocketFile(args);
    return status;
}
