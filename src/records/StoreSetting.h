#pragma once

// Where records go, as one text (--log, VK47_LOG): a file whose name ends in
// .sqlite or .db is an SQLite database, a postgresql:// URL a PostgreSQL
// database, any other path a CSV log. Read here, opened in Store.

#include <optional>
#include <string>

namespace vk47::records {

// The environment variable that names the store when no option does.
inline constexpr const char* kStoreVariable = "VK47_LOG";

enum class StoreKind { Csv, Sqlite, Postgresql };

// A PostgreSQL database as libpq reaches it. The password is never here:
// libpq finds it in PGPASSWORD or the password file (~/.pgpass,
// %APPDATA%\postgresql\pgpass.conf, or the URL's passfile).
struct PostgresTarget {
    std::string user;      // empty: libpq's default (the login name)
    std::string host;      // a host name or address, or a folder holding the server's Unix socket; empty: libpq's default
    int port = -1;         // -1: libpq's default
    std::string database;  // never empty
    // Further libpq parameters as key='value' pairs separated by ';'.
    std::string options;
};

struct StoreSetting {
    StoreKind kind = StoreKind::Csv;
    std::string text;  // as given: names the store in messages
    std::string path;  // Csv, Sqlite
    PostgresTarget postgres;
};

// The store a text names, or nothing with a one-line reason: empty text, a
// malformed PostgreSQL URL, a URL with a secret in it (a password, an SSL
// key's password: never shown, ***), another scheme. Only postgresql:// and
// postgres:// URLs are taken:
//   postgresql://[user@][host][:port]/database[?param=value&...]
// with the parameters host (a Unix socket's folder too) and port, and
// libpq's sslmode, sslrootcert, sslcert, sslkey, sslcrl, options,
// connect_timeout, application_name, target_session_attrs, keepalives,
// keepalives_idle, keepalives_interval, keepalives_count, tcp_user_timeout
// and passfile, passed on. Parts may be percent-encoded (%2F for a slash,
// %20 for a space).
std::optional<StoreSetting> ParseStoreSetting(const std::string& text, std::string& error);

// The store named by the option when given, else by VK47_LOG; empty when neither names one.
std::string ChosenStore(const std::string& option);

}  // namespace vk47::records
