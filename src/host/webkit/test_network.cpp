/*
 * Points a web view's proxy and certificate trust at a test server named by environment variables.
 * trust_test_hosts parses the host mappings, performs a TLS handshake with each mapped address,
 * and allows the resulting certificate for that host on the given context. apply_test_proxy works
 * independently and sets only the proxy of a data manager. Without KORVEL_TEST_HOOKS both
 * functions are empty, so callers need no condition of their own.
 */
#include "host/webkit/test_network.hpp"

#if KORVEL_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>
#endif

namespace korvel::host::webkit {

#if KORVEL_TEST_HOOKS
namespace {

struct Mapping {
    std::string host;
    std::string address;
    guint16 port = 0;
};

// "host:443:address:port" entries separated by ",", as the web client reads them; other ports are not ours.
std::vector<Mapping> mapped_hosts() {
    std::vector<Mapping> out;
    const char* text = std::getenv("KORVEL_TEST_CONNECT_TO");
    if (!text) return out;
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view entry = rest.substr(0, comma);
        // The rest advances before the entry is checked, so each continue below moves on to the
        // next entry.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const auto first = entry.find(':');
        const auto second = entry.find(':', first + 1);
        const auto third = entry.rfind(':');
        // An entry with only two colons has third equal to second and is skipped.
        if (first == std::string_view::npos || second == std::string_view::npos || third <= second) continue;
        if (entry.substr(first + 1, second - first - 1) != "443") continue;
        const auto port = std::strtoul(std::string(entry.substr(third + 1)).c_str(), nullptr, 10);
        // Text without leading digits parses as 0 and is dropped here too; the upper bound keeps
        // the cast to guint16 exact.
        if (port == 0 || port > 65535) continue;
        out.push_back({std::string(entry.substr(0, first)), std::string(entry.substr(second + 1, third - second - 1)),
                       static_cast<guint16>(port)});
    }
    return out;
}

// The certificate the host presents at its mapped address, only when it chains to the test CA and names the host.
GTlsCertificate* checked_certificate(const Mapping& mapping, GTlsDatabase* database) {
    GError* error = nullptr;
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 3);
    GSocketConnection* connection =
        g_socket_client_connect_to_host(client, mapping.address.c_str(), mapping.port, nullptr, &error);
    g_object_unref(client);
    if (!connection) {
        std::fprintf(stderr, "korvel: test host %s not reached: %s\n", mapping.host.c_str(), error->message);
        g_error_free(error);
        return nullptr;
    }
    // The identity is the real host name, not the mapped address, so the handshake verifies the
    // certificate against the name the page will ask for.
    GSocketConnectable* identity = g_network_address_new(mapping.host.c_str(), 443);
    GIOStream* tls = g_tls_client_connection_new(G_IO_STREAM(connection), identity, &error);
    g_object_unref(identity);
    GTlsCertificate* certificate = nullptr;
    if (tls) {
        // The database has to be set before the handshake, which otherwise would verify against
        // the system's authorities.
        g_tls_connection_set_database(G_TLS_CONNECTION(tls), database);
        if (g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, &error)) {
            certificate = g_tls_connection_get_peer_certificate(G_TLS_CONNECTION(tls));
            // The connection owns its peer certificate, so a reference is taken before the
            // connection is released; the caller receives that reference.
            if (certificate) g_object_ref(certificate);
        }
        (void)g_io_stream_close(tls, nullptr, nullptr);
        g_object_unref(tls);
    }
    if (error) {
        std::fprintf(stderr, "korvel: test host %s not trusted: %s\n", mapping.host.c_str(), error->message);
        g_error_free(error);
    }
    g_object_unref(connection);
    return certificate;
}

} // namespace

void apply_test_proxy(WebKitWebsiteDataManager* data) {
    const char* proxy = std::getenv("KORVEL_TEST_WEBVIEW_PROXY");
    // Only a relay on this machine: the override must never send the web view's traffic elsewhere.
    if (!proxy || !std::string_view(proxy).starts_with("http://127.0.0.1:")) return;
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

void trust_test_hosts(WebKitWebContext* context) {
    const char* ca_file = std::getenv("KORVEL_TEST_CA_FILE");
    if (!ca_file) return;
    const auto mappings = mapped_hosts();
    if (mappings.empty()) return;
    // One check per host and process; every window's context gets the same answers.
    static std::map<std::string, GTlsCertificate*> checked;
    GTlsDatabase* database = nullptr;
    for (const auto& mapping : mappings) {
        auto found = checked.find(mapping.host);
        if (found == checked.end()) {
            // The CA file is loaded only when some host has no stored result yet.
            if (!database) {
                GError* error = nullptr;
                database = g_tls_file_database_new(ca_file, &error);
                if (!database) {
                    std::fprintf(stderr, "korvel: test CA not read: %s\n", error->message);
                    g_error_free(error);
                    return;
                }
            }
            // A failed check is stored as null, so an unreachable host costs its timeout once and
            // not for every context. The map keeps the certificate references for the life of the
            // process.
            found = checked.emplace(mapping.host, checked_certificate(mapping, database)).first;
        }
        if (found->second)
            webkit_web_context_allow_tls_certificate_for_host(context, found->second, mapping.host.c_str());
    }
    if (database) g_object_unref(database);
}

#else

void apply_test_proxy(WebKitWebsiteDataManager*) {}
void trust_test_hosts(WebKitWebContext*) {}

#endif

} // namespace korvel::host::webkit
