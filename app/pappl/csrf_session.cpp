// csrf_session.cpp - the web forms' "session" token.
//
// PAPPL 1.3.1 makes a form's token from the system's session key and the
// client's address alone: the same token on every page, for every browser
// and user at one address (every local user shares 127.0.0.1), for a day,
// and a client that reads any page can submit any form.  These
// definitions, taking PAPPL's calls first, tie the token to a browser
// session instead: every HTML page sets an "fc-session" cookie (256 random
// bits, HttpOnly, SameSite=Strict, Secure over TLS) unless the request
// carries a valid one, and the token is a SHA-256 of a secret drawn at
// start-up and that session, compared in constant time.  A form posted
// without the cookie, or with another session's token, is invalid.
#include <dlfcn.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <pappl/pappl.h>

namespace {

constexpr const char *kCookieName = "fc-session";
constexpr size_t kSessionChars = 64;

std::string randomHex(size_t bytes)
{
    unsigned char data[64];
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(data + got, bytes - got, 0);
        if (n <= 0)
            abort(); // no entropy: nothing safe to hand out
        got += size_t(n);
    }
    std::string hex;
    char digits[3];
    for (size_t i = 0; i < bytes; ++i) {
        snprintf(digits, sizeof(digits), "%02x", data[i]);
        hex += digits;
    }
    return hex;
}

const std::string &secret()
{
    static std::once_flag once;
    static std::string key;
    std::call_once(once, [] { key = randomHex(32); });
    return key;
}

bool isSessionId(const char *value)
{
    if (!value || strlen(value) != kSessionChars)
        return false;
    for (const char *p = value; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// The request's session cookie or, once this response set one, that.
std::string sessionOf(pappl_client_t *client)
{
    char value[256];
    if (papplClientGetCookie(client, kCookieName, value, sizeof(value)) && isSessionId(value))
        return value;
    return {};
}

std::string tokenFor(const std::string &session)
{
    const std::string data = secret() + ":" + session;
    unsigned char sum[32];
    char hex[65];
    if (cupsHashData("sha2-256", data.data(), data.size(), sum, sizeof(sum)) != sizeof(sum) ||
        !cupsHashString(sum, sizeof(sum), hex, sizeof(hex)))
        return {};
    return hex;
}

bool sameToken(const char *given, const std::string &expected)
{
    if (!given || expected.empty() || strlen(given) != expected.size())
        return false;
    unsigned char differ = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ expected[i]);
    return differ == 0;
}

void setSessionCookie(pappl_client_t *client)
{
    std::string session = sessionOf(client);
    if (session.empty())
        session = randomHex(kSessionChars / 2);
    http_t *http = papplClientGetHTTP(client);
    std::string cookie =
        std::string(kCookieName) + "=" + session + "; path=/; httponly; samesite=strict";
    if (httpIsEncrypted(http))
        cookie += "; secure";
    httpSetCookie(http, cookie.c_str());
}

} // namespace

extern "C" {

char *papplClientGetCSRFToken(pappl_client_t *client, char *buffer, size_t bufsize)
{
    if (!buffer)
        return nullptr;
    *buffer = '\0';
    if (!client || bufsize < 65)
        return nullptr;
    const std::string session = sessionOf(client);
    const std::string token = session.empty() ? std::string() : tokenFor(session);
    snprintf(buffer, bufsize, "%s", token.c_str());
    return buffer;
}

bool papplClientIsValidForm(pappl_client_t *client, int numForm, cups_option_t *form)
{
    if (!client)
        return false;
    const std::string session = sessionOf(client);
    if (session.empty())
        return false;
    return sameToken(cupsGetOption("session", numForm, form), tokenFor(session));
}

bool papplClientRespond(pappl_client_t *client, http_status_t code, const char *contentEncoding,
                        const char *type, time_t lastModified, size_t length)
{
    using Fn = decltype(&papplClientRespond);
    static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplClientRespond"));
    if (!next)
        return false;
    if (client && code == HTTP_STATUS_OK && type && !strcmp(type, "text/html"))
        setSessionCookie(client);
    return next(client, code, contentEncoding, type, lastModified, length);
}

} // extern "C"
