#pragma once
// The application context: what the web-view host needs to run the application (identity, the one capability,
// the packed pages and the icon), built once at start from build-time data. Also the page lookup chain the
// page scheme serves through.
#include "host/application.hpp"
#include "host/asset_store.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kProductName = "Korvel Launcher";
inline constexpr std::string_view kIdentifier = "com.halvorn.korvel-launcher";
inline constexpr std::string_view kPackageName = "korvel-launcher";
// Where the pages come from at build time, relative to the core's project folder.
inline constexpr std::string_view kPageFolder = "../ui";
inline constexpr std::string_view kMainWindow = "main";

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string page_folder;
    // The page's global host interface (the pages' bridge client uses it).
    bool global_page_interface = true;
    // Windows are not configured: the setup hook creates "main" in code. No content policy is configured either:
    // the page's own meta policy applies, so the digests below are carried but not applied by the host.
    std::optional<std::string> content_security_policy;
    // The only capability: the window "main" may listen to and unlisten from events, nothing else of the host's.
    host::Capability capability;
    host::AssetStore assets;
    // The default icon of the window and the tray (a PNG); empty when the build carries no icon store.
    host::Icon icon;
};

// Pure and deterministic: allocates, touches no files.
[[nodiscard]] AppContext generate_context();
// The body of the start-up thread that builds the context; the caller carries the result back.
[[nodiscard]] AppContext context_thread();

// The packed pages. The core links the store packed from the pages (korvel_pack_assets with FUNCTION
// korvel::app::packed_page_assets), whose definition replaces this weak empty default.
[[nodiscard]] host::AssetStore packed_page_assets();

// The rendered application icons, packed the same way (korvel::app::packed_icon_assets); the context takes the
// one below for the window and the tray.
[[nodiscard]] host::AssetStore packed_icon_assets();
inline constexpr std::string_view kIconAsset = "/korvel-128.png";

// The client brand assets (a later part of the game integration): bytes for a path, or nothing.
using BrandAssetLookup = std::function<std::optional<std::string>(std::string_view path)>;

// The page scheme's lookup chain: the store, then the brand assets, for the path itself, then with ".html"
// appended, then followed by "/index.html", and finally "index.html" (so a path found nowhere gets the start
// page). Store keys carry a leading "/"; the brand lookup gets the path as requested.
[[nodiscard]] std::optional<host::PageAsset> lookup_page_asset(const host::AssetStore& store,
                                                               const BrandAssetLookup& brand, std::string_view path);

// Hands the context to the host: the capability, the default icon and the page scheme's resolver.
void apply_context(host::Application& app, const AppContext& context, BrandAssetLookup brand = {});

} // namespace korvel::app
