/*
 * Builds one context from build-time constants and packed stores, then hands it to the host.
 * generate_context fills the value and apply_context registers its capability, icon and page
 * resolver. Later page requests reach lookup_page_asset through that resolver, which keeps its own
 * copies of the store and brand lookup.
 */
#include "app/app_context.hpp"

#include "korvel/build_settings.hpp"

namespace korvel::app {

__attribute__((weak)) host::AssetStore packed_page_assets() { return {}; }
__attribute__((weak)) host::AssetStore packed_icon_assets() { return {}; }

AppContext generate_context() {
    AppContext context;
    context.product_name = std::string(kProductName);
    context.version = std::string(settings::kProductVersion);
    context.identifier = std::string(kIdentifier);
    context.package_name = std::string(kPackageName);
    context.page_folder = std::string(kPageFolder);
    context.global_page_interface = true;
    context.capability = host::Capability{
        "main", {std::string(kMainWindow)}, {std::string(host::kAllowListen), std::string(host::kAllowUnlisten)}};
    context.assets = packed_page_assets();
    // Without an icon in the store the bytes stay empty, and apply_context then sets no default
    // icon.
    if (auto bytes = packed_icon_assets().read(kIconAsset)) context.icon.bytes = std::move(*bytes);
    return context;
}

AppContext context_thread() { return generate_context(); }

namespace {

std::string with_slash(std::string_view path) {
    if (path.starts_with('/')) return std::string(path);
    return "/" + std::string(path);
}

std::optional<host::PageAsset> lookup_both(const host::AssetStore& store, const BrandAssetLookup& brand,
                                           const std::string& path) {
    const auto key = with_slash(path);
    if (auto bytes = store.read(key)) return host::PageAsset{key, std::move(*bytes)};
    if (brand) {
        // The brand lookup sees the path without the added slash, but the answer carries the
        // slashed key, as a store hit does.
        if (auto bytes = brand(path)) return host::PageAsset{key, std::move(*bytes)};
    }
    return std::nullopt;
}

} // namespace

std::optional<host::PageAsset> lookup_page_asset(const host::AssetStore& store, const BrandAssetLookup& brand,
                                                 std::string_view path) {
    const std::string requested(path);
    // For "news" the store is asked for "/news", "/news.html", "/news/index.html" and
    // "/index.html" in turn; the first hit wins, so an exact name beats the start page.
    for (const auto& candidate :
         {requested, requested + ".html", requested + "/index.html", std::string("index.html")}) {
        if (auto found = lookup_both(store, brand, candidate)) return found;
    }
    return std::nullopt;
}

void apply_context(host::Application& app, const AppContext& context, BrandAssetLookup brand) {
    app.add_capability(context.capability);
    if (!context.icon.empty()) app.set_default_icon(context.icon);
    // Captured by value, so the resolver stays valid after the context is gone.
    app.set_page_resolver([store = context.assets, brand = std::move(brand)](std::string_view path) {
        return lookup_page_asset(store, brand, path);
    });
}

} // namespace korvel::app
