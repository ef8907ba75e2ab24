#pragma once
// Test builds only: the web view's own requests (icons, direct cover loads, video thumbnails and frames) go through
// WebKit's network process, which the web client's connect-to mapping never reaches. With the test overrides set,
// they are steered to the fixture server: its CONNECT relay becomes the web view's proxy, and the certificate each
// mapped host presents is trusted for that host once it has been checked against the test CA. Release builds
// compile this to nothing.
#include <webkit2/webkit2.h>

namespace korvel::host::webkit {

void apply_test_proxy(WebKitWebsiteDataManager* data);
void trust_test_hosts(WebKitWebContext* context);

} // namespace korvel::host::webkit
