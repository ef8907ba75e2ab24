/*
 * Finds the JSON embedded in a site page and turns it into the lists the pages show, updating the
 * shared state on the way. extract_page_data cuts out the JSON and returns its values node;
 * read_portal_values walks that node and hands elements to read_server and read_news. A row that
 * lacks a needed field or fails a check is dropped alone, and reading goes on. Display data goes
 * into the result, while server addresses and article links go into the state under the same ids.
 */
#include "portal/site_data.hpp"

#include "korvel/build_settings.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel::portal {
namespace {

using JsonString = boost::json::string;

// Stops before the closing ">" so that the tag may carry further attributes; extract_page_data
// looks for the ">" itself.
constexpr std::string_view kDataElement = "<script id=\"__NEXT_DATA__\"";
constexpr std::string_view kScriptEnd = "</script>";
constexpr std::string_view kValuesPointer = "/props/pageProps/values";

// Boost.JSON stores a parsed integer as int64 when it fits and as uint64 only above that, so both
// kinds are tested. A missing key, a negative number and a double such as 5.0 all give nothing.
std::optional<std::uint64_t> non_negative_integer(const json::value* v) noexcept {
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

// A missing key and a value of another type both come out as nullptr, so callers need one test.
const JsonString* text(const json::value* v) noexcept { return v ? v->if_string() : nullptr; }

std::string_view view(const JsonString& s) noexcept { return {s.data(), s.size()}; }

json::value copy_or_null(const json::object& item, std::string_view key) {
    const json::value* v = json::find(item, key);
    return v ? *v : json::value(nullptr);
}

// One server in two parts: listing is sent to the pages, entry stays in the state. The host and
// port are put only in entry, and id links the two.
struct ServerRow {
    json::object listing;
    std::string id;
    app::ServerEntry entry;
};

std::optional<ServerRow> read_server(const json::value& element, app::MonotonicInstant now) {
    const json::object* item = element.if_object();
    if (!item) return std::nullopt;
    const JsonString* host = text(json::find(*item, "host"));
    const auto port = non_negative_integer(json::find(*item, "port"));
    const auto number = non_negative_integer(json::find(*item, "id"));
    const JsonString* name = text(json::find(*item, "name"));
    if (!host || !port || !number || !name) return std::nullopt;
    // The port range is checked before the cast to 16 bits below, where 65536 would turn into 0.
    if (*port == 0 || *port > 65535 || !is_project_host(view(*host))) return std::nullopt;

    const json::value* status = json::find(*item, "status");
    // Only a JSON true counts as online; a missing status, 1 or "true" makes the server offline
    // without dropping the row.
    const bool online = status && status->is_bool() && status->get_bool();
    const JsonString* icon = text(json::find(*item, "ico"));

    ServerRow row;
    row.id = "server" + std::to_string(*number);
    row.listing.reserve(6);
    row.listing.emplace("id", row.id);
    row.listing.emplace("name", *name);
    row.listing.emplace("icon", icon ? json::value(*icon) : json::value(nullptr));
    // A missing or malformed count shows as 0 and does not cost the server its row.
    row.listing.emplace("players", non_negative_integer(json::find(*item, "players")).value_or(0));
    row.listing.emplace("max", non_negative_integer(json::find(*item, "max_players")).value_or(0));
    row.listing.emplace("online", online);
    row.entry = app::ServerEntry{.address = std::string(view(*host)),
                                 .name = std::string(view(*name)),
                                 .fetched_at = now,
                                 .port = static_cast<std::uint16_t>(*port),
                                 .online = online};
    return row;
}

struct NewsRow {
    std::string id;
    std::string alias;
    json::object item;
};

std::optional<NewsRow> read_news(const json::value& element) {
    const json::object* item = element.if_object();
    if (!item) return std::nullopt;
    const JsonString* alias = text(json::find(*item, "alias"));
    const auto number = non_negative_integer(json::find(*item, "id"));
    const JsonString* title = text(json::find(*item, "title"));
    const JsonString* date = text(json::find(*item, "published_at"));
    // The alias becomes part of a URL, so it must be a slug. The test for empty text is separate
    // because is_slug accepts it. An empty title or date passes.
    if (!alias || alias->empty() || !is_slug(view(*alias)) || !number || !title || !date) return std::nullopt;

    NewsRow row;
    row.id = "article" + std::to_string(*number);
    row.alias = std::string(view(*alias));
    row.item.reserve(5);
    row.item.emplace("id", row.id);
    row.item.emplace("title", *title);
    row.item.emplace("date", *date);
    // The image fields are optional and copied whatever their type; an absent one becomes null, so
    // both keys are present in each item.
    row.item.emplace("image", copy_or_null(*item, "img_link"));
    row.item.emplace("large", copy_or_null(*item, "game_img_link"));
    return row;
}

// News in first-seen order; a repeated id keeps its place and takes the later content.
class OrderedNews {
public:
    void put(std::string id, json::object item) {
        // The current size is the index a new item will get; for a known id try_emplace ignores it
        // and returns the stored index. Items are never removed, so stored indexes stay valid. Ids
        // article5, article8, article5 leave two items, with the later article5 first.
        auto [it, inserted] = index_.try_emplace(std::move(id), items_.size());
        if (inserted)
            items_.emplace_back(std::move(item));
        else
            items_[it->second] = std::move(item);
    }
    [[nodiscard]] bool empty() const noexcept { return items_.empty(); }
    // Moves the contents out but leaves the index and the emptied items behind, so call it once,
    // as the last step.
    [[nodiscard]] json::array take() {
        json::array out;
        out.reserve(items_.size());
        for (auto& item : items_) out.emplace_back(std::move(item));
        return out;
    }

private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<json::object> items_;
};

bool is_label_char(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; }

} // namespace

std::string site_base_url() { return "https://" + std::string(settings::kSiteHost); }
std::string site_news_url() { return site_base_url() + "/news"; }
std::string article_url(std::string_view alias) { return site_base_url() + "/news/" + std::string(alias); }

bool is_project_host(std::string_view host) noexcept {
    const std::string_view domain = settings::kSiteHost;
    // Room for a dot and a label of at least one character. It also keeps the subtractions below
    // from wrapping around on a short host.
    if (host.size() < domain.size() + 2) return false;
    if (!host.ends_with(domain) || host[host.size() - domain.size() - 1] != '.') return false;
    // With a 10-character domain and a 14-character host, the dot is at index 3 and the label is
    // the first 3 characters. A deeper subdomain fails because a dot is not a label character, and
    // so does a capital letter.
    const std::string_view label = host.substr(0, host.size() - domain.size() - 1);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
        if (!is_label_char(c)) return false;
    return true;
}

bool is_slug(std::string_view text) noexcept {
    for (char c : text) {
        const bool ok =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

Result<json::value> extract_page_data(std::string_view page) {
    const std::size_t element = page.find(kDataElement);
    if (element == std::string_view::npos) return fail(kPortalFormatChanged);
    const std::size_t open_end = page.find('>', element + kDataElement.size());
    if (open_end == std::string_view::npos) return fail(kPortalFormatChanged);
    const std::size_t close = page.find(kScriptEnd, open_end + 1);
    if (close == std::string_view::npos) return fail(kPortalFormatChanged);

    // The text strictly between the two tags: with open_end at 40 and close at 60, 19 characters
    // starting at 41.
    auto data = json::parse(page.substr(open_end + 1, close - open_end - 1));
    if (!data) return std::unexpected(std::move(data.error()));
    boost::system::error_code ec;
    json::value* values = data->find_pointer(kValuesPointer, ec);
    // find_pointer returns null when any step of the path is absent, so the pointer alone is
    // tested and ec is not read.
    if (!values) return fail(kNoData);
    return std::move(*values);
}

Result<json::object> read_portal_values(const json::value& values, bool projects, app::State& state,
                                        app::MonotonicInstant now) {
    const json::object* entries = values.if_object();
    if (!entries) return fail(kNoData);

    json::array list;
    std::map<std::string, app::ServerEntry> servers;
    OrderedNews news;

    // The keys of the entries are not looked at; the shape decides. An array holds servers, and an
    // object with a "data" array holds news.
    for (const auto& entry : *entries) {
        const json::value& value = entry.value();
        if (!projects && value.is_array()) {
            for (const auto& element : value.get_array()) {
                auto row = read_server(element, now);
                if (!row) continue;
                list.emplace_back(std::move(row->listing));
                servers.insert_or_assign(std::move(row->id), std::move(row->entry));
            }
        }
        const json::object* group = value.if_object();
        if (!group) continue;
        const json::value* data = json::find(*group, "data");
        if (!data || !data->is_array()) continue;
        for (const auto& element : data->get_array()) {
            auto row = read_news(element);
            if (!row) continue;
            const std::string address = article_url(row->alias);
            // Must run before the put below, which moves the id out of the row. The link stays in
            // the state even when this function fails later.
            state.links.with([&](auto& links) { links.insert_or_assign(row->id, address); });
            news.put(std::move(row->id), std::move(row->item));
        }
    }

    json::object out;
    if (projects) {
        // An empty news list is a failure only for the news page; the home page needs at least one
        // server and may come without news.
        if (news.empty()) return fail(kNewsUnavailable);
        out.emplace("project", news.take());
        return out;
    }
    // Returning before the swap keeps the previous server map when the page yielded no server.
    if (list.empty()) return fail(kNoServers);
    // The old map is freed after the lock is released; readers wait only for the swap.
    state.servers.with([&](auto& current) { current.swap(servers); });
    out.emplace("list", std::move(list));
    out.emplace("news", news.take());
    return out;
}

} // namespace korvel::portal
