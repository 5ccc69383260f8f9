// webif.cpp - the "Cartridges" page of each printer: estimated ink levels,
// carrier moves and the reset of a replaced cartridge's levels.
#include "webif.h"

#include <cstring>
#include <string>

#include "carrier.h"
#include "ink.h"
#include "state.h"
#include "supplies.h"

namespace fcapp {

namespace {

// Serves one page per printer, where a POST runs an action and then falls through to the same
// rendering as a GET, so the banner and the levels shown already reflect it. printerCreated
// registers cartridgePage with the printer as its callback data. The names in kActions are both
// the button values and the strings runAction compares, so a new button needs an entry in both
// places.
struct Action {
    const char *name;
    const char *label;
};

constexpr Action kActions[] = {
    {"install-position", "Move to the cartridge installation position"},
    {"home", "Send the carrier home"},
    {"new-black", "A new black cartridge is installed"},
    {"new-color", "A new colour cartridge is installed"},
    {"new-second-color", "A new second colour cartridge is installed"},
};

// A failed move becomes the banner text instead of leaving the PAPPL callback as an exception;
// only fchost::Error is caught here.
std::string moveCarrierFor(pappl_printer_t *printer, CarrierMove move)
{
    try {
        moveCarrier(printer, move);
        return carrierMoved(move);
    } catch (const fchost::Error &e) {
        return e.what();
    }
}

std::string runAction(pappl_printer_t *printer, const char *action)
{
    const char *message = "Unknown action.";
    // A form without an action field arrives here as null, which strcmp could not take.
    if (!action)
        return message;
    if (!strcmp(action, "install-position"))
        return moveCarrierFor(printer, CarrierMove::InstallPosition);
    if (!strcmp(action, "home"))
        return moveCarrierFor(printer, CarrierMove::Home);
    const int id = papplPrinterGetID(printer);
    // The carrier moves have returned by now, and an unknown name returns from the last branch, so
    // only a real refill goes on to publish and save.
    if (!strcmp(action, "new-black"))
        inkBook().refill(id, Cartridge::Black);
    else if (!strcmp(action, "new-color"))
        inkBook().refill(id, Cartridge::Color);
    else if (!strcmp(action, "new-second-color"))
        inkBook().refill(id, Cartridge::Color2);
    else
        return message;
    updateSupplies(printer);
    requestSave(printer);
    return "Ink levels reset.";
}

bool cartridgePage(pappl_client_t *client, void *data)
{
    auto *printer = static_cast<pappl_printer_t *>(data);
    // PAPPL has already sent its own reply when authorization fails, so the request counts as
    // handled.
    if (!papplClientHTMLAuthorize(client))
        return true;
    std::string status;
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
        cups_option_t *form = nullptr;
        const int count = papplClientGetForm(client, &form);
        // The token checked here is the one papplClientHTMLStartForm puts into the form below.
        if (!papplClientIsValidForm(client, count, form))
            status = "Invalid form data.";
        else
            status = runAction(printer, cupsGetOption("action", count, form));
        // The action string belongs to the form, so the form is freed only after runAction has
        // returned its own copy of the message.
        cupsFreeOptions(count, form);
    }
    papplClientHTMLPrinterHeader(client, printer, "Cartridges", 0, nullptr, nullptr);
    // PAPPL's printf escapes %s for HTML, so an error text cannot break the markup.
    if (!status.empty())
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", status.c_str());
    papplClientHTMLPuts(client,
                        "<div class=\"row\"><div class=\"col-12\"><table class=\"form\"><tbody>\n");
    const auto levels = inkBook().levels(papplPrinterGetID(printer));
    for (int i = 0; i < kInks; ++i)
        papplClientHTMLPrintf(client, "<tr><th>%s:</th><td>%d%% (estimated)</td></tr>\n",
                              inkDescription(i), levels[i]);
    papplClientHTMLPuts(client, "</tbody></table>\n");
    papplClientHTMLStartForm(client, papplClientGetURI(client), false);
    for (const Action &a : kActions)
        papplClientHTMLPrintf(client,
                              "<button type=\"submit\" name=\"action\" value=\"%s\">%s</button> ",
                              a.name, a.label);
    papplClientHTMLPuts(client, "</form></div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

} // namespace

void printerCreated(pappl_printer_t *printer, void *)
{
    char path[256];
    papplPrinterGetPath(printer, "cartridges", path, sizeof(path));
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", cartridgePage,
                                   printer);
    papplPrinterAddLink(printer, "Cartridges", path,
                        PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_STATUS);
    // Publishes the levels at once, without waiting for a refill.
    updateSupplies(printer);
}

} // namespace fcapp
