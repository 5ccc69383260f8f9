// avahi_null_client.cpp - DNS-SD look-ups without an Avahi client.
//
// When the Avahi daemon cannot be reached, PAPPL 1.3.1 still asks Avahi to
// browse and resolve with a null client (listing devices, the "Add Printer"
// page, opening a dnssd: device), and Avahi aborts the process on its
// assertion.  These definitions take the calls first: without a client they
// fail the way Avahi fails for any other reason, which PAPPL reports as an
// error and carries on; with a client they pass the call to Avahi.
#include <avahi-client/lookup.h>
#include <dlfcn.h>

namespace {

template <typename Fn> Fn nextDefinition(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                               AvahiProtocol protocol, const char *type,
                                               const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback, void *userdata)
{
    using Fn = decltype(&avahi_service_browser_new);
    static const Fn next = nextDefinition<Fn>("avahi_service_browser_new");
    if (!client || !next)
        return nullptr;
    return next(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiServiceResolver *avahi_service_resolver_new(AvahiClient *client, AvahiIfIndex interface,
                                                 AvahiProtocol protocol, const char *name,
                                                 const char *type, const char *domain,
                                                 AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                 AvahiServiceResolverCallback callback,
                                                 void *userdata)
{
    using Fn = decltype(&avahi_service_resolver_new);
    static const Fn next = nextDefinition<Fn>("avahi_service_resolver_new");
    if (!client || !next)
        return nullptr;
    return next(client, interface, protocol, name, type, domain, aprotocol, flags, callback,
                userdata);
}

AvahiRecordBrowser *avahi_record_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                             AvahiProtocol protocol, const char *name,
                                             uint16_t clazz, uint16_t type, AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback, void *userdata)
{
    using Fn = decltype(&avahi_record_browser_new);
    static const Fn next = nextDefinition<Fn>("avahi_record_browser_new");
    if (!client || !next)
        return nullptr;
    return next(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}

} // extern "C"
