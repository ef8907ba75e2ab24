#include "portal/content_owner.hpp"

#include "app/frame.hpp"
#include "platform/services.hpp"
#include "portal/article_reader.hpp"
#include "portal/covers.hpp"

#include <string>

namespace korvel::portal {

std::shared_ptr<const Cache> make_cache(const app::Owners& owners, const app::CoreServices& services) {
    // No data root (the seam absent or failing) is an empty path: the cache then writes nothing and reads nothing.
    auto data_dir = [seam = owners.data_root.app_data_dir]() -> std::filesystem::path {
        if (!seam) return {};
        auto root = seam();
        return root ? std::move(*root) : std::filesystem::path{};
    };
    return std::make_shared<const Cache>(std::move(data_dir), services.mode.preview,
                                         services.platform.processes.current_pid());
}

void register_content(app::Owners& owners, std::shared_ptr<const Cache> cache) {
    owners.content.cache_size = [cache] { return cache_size(*cache, false); };
    // Always succeeds: a failure is an answer without lines, so the page shows the article without text.
    owners.messages.add_prefix(kExcerptPrefix, [cache](const app::MessageContext& context, std::string_view id) {
        const std::string message = std::string(kExcerptPrefix) + std::string(id);
        app::emit_ostrel(context.frame.app,
                         excerpt_payload(fetch_article_text(context.frame.state, *cache, id), message));
        return Result<void>{};
    });
    owners.messages.add_word("clearCache",
                             [cache](const app::MessageContext& context, std::string_view) -> Result<void> {
                                 auto cleared = cache_size(*cache, true);
                                 if (!cleared) return std::unexpected(std::move(cleared.error()));
                                 app::emit_ostrel(context.frame.app, json::object{{"cacheBytes", 0}});
                                 return {};
                             });
    owners.commands.covers = [cache](app::Frame&, std::string_view query) { return image_response(*cache, query); };
}

} // namespace korvel::portal
