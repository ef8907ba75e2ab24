/*
 * Downloads the developer blog page as checked UTF-8 text and passes it with the state to
 * read_dev_blog.
 */
#include "app/links.hpp"
#include "portal/dev_blog.hpp"
#include "portal/http_client.hpp"

namespace korvel::portal {

Result<json::object> fetch_dev_blog(app::State& state) {
    auto page = fetch_text(app::dev_blog_url());
    if (!page) return std::unexpected(std::move(page.error()));
    return read_dev_blog(*page, state);
}

} // namespace korvel::portal
