#include "records/StoreSetting.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string_view>

#include <QByteArray>
#include <QString>

namespace vk47::records {

namespace {

constexpr const char* kForms =
    "a store is a CSV file, an SQLite database (a file ending in .sqlite or .db) or "
    "postgresql://user@host:port/database";

// Only s is lowered, so end must be given in lower case.
bool EndsWithNoCase(const std::string& s, std::string_view end)
{
    if (s.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i]) return false;
    }
    return true;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The scheme of "scheme:...", or empty when the text does not start with one
// of at least two letters (C:\logs is a path).
std::string SchemeOf(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        ++i;
    }
    // For C:\logs the scan stops at i = 1, so a drive letter is not taken for a scheme.
    if (i < 2 || i >= text.size() || text[i] != ':' || std::isalpha(static_cast<unsigned char>(text[0])) == 0) {
        return {};
    }
    return text.substr(0, i);
}

// A plus sign stays a plus sign; a space must come as %20 or as itself.
std::string Decode(std::string_view s)
{
    return QByteArray::fromPercentEncoding(QByteArray(s.data(), static_cast<qsizetype>(s.size()))).toStdString();
}

std::optional<int> PortNumber(const std::string& s)
{
    // At most five digits keep v within 99999, so the sum below cannot overflow. Leading zeros
    // count as digits: 00080 is port 80.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int v = 0;
    for (const char c : s) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > 65535) return std::nullopt;
    return v;
}

// libpq's connection parameters that a line's stations use, passed on as
// given.
constexpr std::array<const char*, 15> kPassedOn{
    "sslmode",     "sslrootcert", "sslcert",  "sslkey",          "sslcrl",
    "options",     "connect_timeout", "application_name", "target_session_attrs", "keepalives",
    "keepalives_idle", "keepalives_interval", "keepalives_count", "tcp_user_timeout", "passfile"};
// Parameters that hold a secret: never on a command line, never shown.
constexpr std::array<const char*, 2> kSecrets{"password", "sslpassword"};

// Compares contents, and case matters: SSLMODE is not sslmode.
bool OneOf(const std::string& key, std::span<const char* const> keys)
{
    return std::any_of(keys.begin(), keys.end(), [&key](const char* k) { return key == k; });
}

// Built from kPassedOn, so that the message follows the table; host and port are named apart
// because ParseUrl handles them itself.
std::string Known()
{
    std::string names = "host, port";
    for (const char* k : kPassedOn) names += std::string(", ") + k;
    return names;
}

// A value as libpq's key=value list takes it, quoted (Qt's driver joins the
// pairs with spaces); empty when it cannot stand there: Qt's driver splits
// the pairs at ';', and a control character has no place in one.
std::string QuotedValue(const std::string& v)
{
    std::string quoted = "'";
    for (const char c : v) {
        if (c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
        // A quote or backslash would end or alter the quoted value, so each gets a backslash
        // before it: it's becomes 'it\'s'.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// The URL as a message shows it: a password, in the user part or as the
// parameter password, given as ***, so that no message repeats it.
std::string WithoutPassword(std::string text)
{
    // Up to the last '@' before the parameters: a password may hold a
    // slash that makes the URL malformed, and it is still a password.
    const auto schemeEnd = text.find("://");
    const std::size_t start = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t end = std::min(text.find('?', start), text.size());
    const std::string before = text.substr(start, end - start);
    if (const auto at = before.rfind('@'); at != std::string::npos) {
        if (const auto colon = before.find(':'); colon < at) text.replace(start + colon + 1, at - colon - 1, "***");
    }
    // Searched for again, because the replacement above may have moved it.
    const auto q = text.find('?');
    if (q == std::string::npos) return text;
    std::string shown = text.substr(0, q + 1);
    std::size_t from = q + 1;
    // The last pair sets from to one past the size, which ends the loop; from equal to the size is
    // still one empty pair, after a trailing '&' or a bare '?'.
    while (from <= text.size()) {
        const std::size_t amp = std::min(text.find('&', from), text.size());
        const std::string pair = text.substr(from, amp - from);
        const auto eq = pair.find('=');
        // The name is decoded before the comparison, as ParseUrl does, so that a percent-encoded
        // spelling of password is masked too.
        const bool secret = eq != std::string::npos && OneOf(Decode(pair.substr(0, eq)), kSecrets);
        shown += secret ? pair.substr(0, eq + 1) + "***" : pair;
        if (amp < text.size()) shown += '&';
        from = amp + 1;
    }
    return shown;
}

// Expects scheme in lower case, as ParseStoreSetting passes it. Parameters are read after the
// authority, so a host or port among them replaces the one before the path, and the last of
// several wins.
std::optional<StoreSetting> ParseUrl(const std::string& text, const std::string& scheme, std::string& error)
{
    const auto malformed = [&](const std::string& why) {
        error = "malformed PostgreSQL URL '" + WithoutPassword(text) + "': " + why +
                " (postgresql://user@host:port/database)";
        return std::nullopt;
    };
    const std::string prefix = scheme + "://";
    if (Lower(text.substr(0, prefix.size())) != prefix) {
        return malformed("it does not start with " + prefix);
    }
    std::string rest = text.substr(prefix.size());
    // A password before the host is refused before anything else is looked
    // at, so that no message about another fault repeats a part of it.
    {
        // The same test as in WithoutPassword. It runs on the undecoded text, so a user name that
        // contains a colon must write it as %3A.
        const std::string beforeQuery = rest.substr(0, rest.find('?'));
        const auto at = beforeQuery.rfind('@');
        if (at != std::string::npos && beforeQuery.find(':') < at) {
            error = "the PostgreSQL URL '" + WithoutPassword(text) +
                    "' carries a password: give it in PGPASSWORD or ~/.pgpass, never on the command line";
            return std::nullopt;
        }
    }
    std::string query;
    if (const auto q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.resize(q);
    }
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return malformed("it names no database");
    std::string authority = rest.substr(0, slash);
    const std::string path = rest.substr(slash + 1);
    if (path.empty()) return malformed("it names no database");
    if (path.find('/') != std::string::npos) return malformed("the database name '" + path + "' holds a slash");

    StoreSetting s;
    s.kind = StoreKind::Postgresql;
    s.text = text;
    PostgresTarget& t = s.postgres;
    // Decoded only after the check for slashes, so a name may hold one written as %2F.
    t.database = Decode(path);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (userinfo.empty()) return malformed("an empty user name before '@'");
        t.user = Decode(userinfo);
    }
    std::string host = authority;
    std::string port;
    // An IPv6 address has colons of its own, so the brackets mark where it ends: [::1]:5432 gives
    // the host ::1 and the port 5432.
    if (!host.empty() && host[0] == '[') {
        const auto close = host.find(']');
        if (close == std::string::npos) return malformed("an IPv6 address without its ']'");
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty()) {
            if (port[0] != ':') return malformed("something after the IPv6 address's ']'");
            port = port.substr(1);
            if (port.empty()) return malformed("an empty port after ':'");
        }
    } else if (const auto colon = host.find(':'); colon != std::string::npos) {
        port = host.substr(colon + 1);
        host.resize(colon);
        if (port.empty()) return malformed("an empty port after ':'");
    }
    // Decoding after the split lets a socket folder stand here: %2Ftmp becomes /tmp, where a raw
    // slash would have begun the database name.
    t.host = Decode(host);
    if (!port.empty()) {
        const auto p = PortNumber(port);
        if (!p) return malformed("the port '" + port + "' is not a number from 1 to 65535");
        t.port = *p;
    }

    std::size_t start = 0;
    while (start < query.size()) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        start = end + 1;
        if (pair.empty()) continue;
        // The first '=' separates, so a value may contain more of them.
        const auto eq = pair.find('=');
        if (eq == std::string::npos) return malformed("the parameter '" + pair + "' has no value");
        const std::string key = Decode(pair.substr(0, eq));
        const std::string value = Decode(pair.substr(eq + 1));
        if (key == "password") {
            // The user part was checked for a password above, so the text up to '?' can be shown;
            // the parameters are left out whole.
            error = "the PostgreSQL URL '" + text.substr(0, text.find('?')) +
                    "?...' carries a password: give it in PGPASSWORD or ~/.pgpass, never on the command line";
            return std::nullopt;
        }
        if (OneOf(key, kSecrets)) {
            error = "the PostgreSQL URL '" + WithoutPassword(text) + "' carries a secret (" + key +
                    "): never on the command line; keep the client key unencrypted and readable by the station's "
                    "user alone";
            return std::nullopt;
        }
        if (key == "host") {
            if (value.empty()) return malformed("an empty host parameter");
            t.host = value;
        } else if (key == "port") {
            const auto p = PortNumber(value);
            if (!p) return malformed("the port '" + value + "' is not a number from 1 to 65535");
            t.port = *p;
        } else {
            if (!OneOf(key, kPassedOn)) return malformed("unknown parameter '" + key + "' (known: " + Known() + ")");
            const std::string quoted = QuotedValue(value);
            // An empty value quotes to a pair of quotes, not to nothing, so it needs its own check
            // beside QuotedValue's empty result.
            if (value.empty() || quoted.empty()) {
                return malformed("the value of " + key + " is empty or holds a ; or a control character");
            }
            // sslmode=require&connect_timeout=5 becomes sslmode='require';connect_timeout='5'.
            if (!t.options.empty()) t.options += ';';
            t.options += key + "=" + quoted;
        }
    }
    // Done last, on the decoded parts: %0A turns into a line break only by decoding, and a host
    // parameter may have replaced the host.
    for (const std::string* part : {&t.user, &t.host, &t.database}) {
        for (const char c : *part) {
            if (static_cast<unsigned char>(c) < 0x20) return malformed("a control character in it");
        }
    }
    return s;
}

}  // namespace

std::optional<StoreSetting> ParseStoreSetting(const std::string& text, std::string& error)
{
    if (text.empty()) {
        error = "no record store named: " + std::string(kForms);
        return std::nullopt;
    }
    const std::string scheme = Lower(SchemeOf(text));
    // Taken even without the slashes, so that postgresql:db is refused as malformed instead of
    // becoming a CSV file of that name.
    if (scheme == "postgresql" || scheme == "postgres") return ParseUrl(text, scheme, error);
    if (!scheme.empty() && text.compare(scheme.size(), 3, "://") == 0) {
        error = "unknown record store '" + text + "': " + kForms;
        return std::nullopt;
    }
    StoreSetting s;
    s.text = text;
    s.path = text;
    // Only the end of the name counts: LOG.DB is SQLite, log.db.bak a CSV log.
    s.kind = EndsWithNoCase(text, ".sqlite") || EndsWithNoCase(text, ".db") ? StoreKind::Sqlite : StoreKind::Csv;
    return s;
}

// An empty option counts as not given. With the variable unset too, the result is empty, which
// ParseStoreSetting refuses with the list of forms.
std::string ChosenStore(const std::string& option)
{
    if (!option.empty()) return option;
    return qEnvironmentVariable(kStoreVariable).toStdString();
}

}  // namespace vk47::records
