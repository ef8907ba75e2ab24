/*
 * Carries out HTTPS GET and POST requests through libcurl and turns curl's outcome into a head, an
 * answer or a typed HttpError. A call first passes check_url, then Impl::make_easy builds a fresh
 * easy handle bound to the client's share object, and curl_easy_perform blocks while the static
 * callbacks write into a transfer record on the caller's stack. A callback that ends a transfer
 * leaves a flag there, because curl's result code alone cannot tell a wanted stop from a failure.
 * The flags are read before classify sees the code. Calls on one client share connections, names
 * and TLS sessions under the mutexes in Impl, while the handle and the transfer record belong to a
 * single call.
 */
#include "portal/http_client.hpp"

#include "korvel/build_settings.hpp"
#include "support/utf8.hpp"

#include <boost/url/parse.hpp>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace korvel::portal {
namespace {

constexpr const char* kInvalidUrl = "Некорректный адрес";
constexpr const char* kHttpsOnly = "Разрешены только адреса https";
constexpr const char* kInsecureRedirect = "Переадресация на незащищённый адрес запрещена";
constexpr const char* kNotHttp = "Сервер ответил не по протоколу HTTP";
constexpr const char* kHeadTooLong = "Сервер прислал слишком длинный заголовок ответа";
constexpr const char* kConnectFailed = "Не удалось подключиться к серверу";
constexpr const char* kTlsFailed = "Не удалось установить защищённое соединение";
constexpr const char* kSendFailed = "Не удалось отправить запрос";
constexpr const char* kReceiveFailed = "Соединение прервалось при получении ответа";
constexpr const char* kTimedOut = "Сервер не ответил вовремя";
constexpr const char* kTooManyRedirects = "Слишком много переадресаций";
constexpr const char* kStatusPrefix = "Сервер ответил с кодом ";
constexpr const char* kNetworkFailed = "Ошибка сети";
constexpr const char* kNotUtf8 = "Ответ не в кодировке UTF-8";
constexpr const char* kStoppedByCaller = "Запрос остановлен";

// Matches the chunk size the update download writes; larger pieces gain nothing on a desktop link.
constexpr long kBufferSize = 64 * 1024;
// The common browser ceiling; a longer chain is a loop or a misconfigured site.
constexpr long kMaxRedirects = 10;
// Idle connections kept in the shared cache. curl's default of 5 is per single transfer; with a pool of threads
// fetching at once it would close and reopen connections all the time.
constexpr long kMaxIdleConnections = 32;

#ifdef KORVEL_TEST_HOOKS
// Test builds only: "HOST:PORT:ADDR:PORT[,...]" in curl's connect-to form, and a CA bundle that replaces the
// system's, so tests reach local servers under real host names with certificate checks on.
constexpr const char* kConnectToVariable = "KORVEL_TEST_CONNECT_TO";
constexpr const char* kCaFileVariable = "KORVEL_TEST_CA_FILE";
#endif

// An empty cause is left out, so the error's cause list is either empty or holds one entry.
HttpError make_error(HttpFailure kind, std::string message, std::string cause = {}, long status = 0) {
    Error error{std::move(message), {}};
    if (!cause.empty()) error.causes.push_back(std::move(cause));
    return HttpError{kind, status, std::move(error)};
}

// How far an answer got before it failed: the stack refuses a scheme both for a redirect and for an answer without
// a status line, and runs out of room for a head line it will not hold.
struct HeadSeen {
    bool status_line = false; // some "HTTP/..." line arrived
    bool ended = false;       // the final answer's head ended with its blank line
};

// The two head checks come before the switch because their codes are ambiguous: the same code
// means different things depending on how much of the head has arrived. Callers handle their own
// deliberate stops first, so a code that gets here is a real failure.
HttpError classify(CURLcode code, const char* detail, long status, HeadSeen head) {
    // curl does not fill the error buffer for every failure. The callers zero it beforehand, so an
    // empty first character means there is no detail, and curl's general text for the code is used
    // instead.
    std::string cause = detail && *detail ? detail : curl_easy_strerror(code);
    if (code == CURLE_UNSUPPORTED_PROTOCOL && !head.status_line)
        return make_error(HttpFailure::receive, kNotHttp, std::move(cause), status);
    if (code == CURLE_OUT_OF_MEMORY && !head.ended)
        return make_error(HttpFailure::receive, kHeadTooLong, std::move(cause), status);
#if LIBCURL_VERSION_NUM >= 0x080600
    if (code == CURLE_TOO_LARGE && !head.ended)
        return make_error(HttpFailure::receive, kHeadTooLong, std::move(cause), status);
#endif
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return make_error(HttpFailure::timeout, kTimedOut, std::move(cause), status);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return make_error(HttpFailure::connect, kConnectFailed, std::move(cause), status);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
        return make_error(HttpFailure::tls, kTlsFailed, std::move(cause), status);
    case CURLE_SEND_ERROR:
        return make_error(HttpFailure::send, kSendFailed, std::move(cause), status);
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
        return make_error(HttpFailure::receive, kReceiveFailed, std::move(cause), status);
    // A status line has been seen if this case is reached, and check_url has already held the
    // request itself to https. What curl refused is therefore the scheme of a redirect target.
    case CURLE_UNSUPPORTED_PROTOCOL:
        return make_error(HttpFailure::insecure, kInsecureRedirect, std::move(cause), status);
    case CURLE_URL_MALFORMAT:
        return make_error(HttpFailure::invalid_url, kInvalidUrl, std::move(cause), status);
    case CURLE_TOO_MANY_REDIRECTS:
        return make_error(HttpFailure::other, kTooManyRedirects, std::move(cause), status);
    default:
        return make_error(HttpFailure::other, kNetworkFailed, std::move(cause), status);
    }
}

std::optional<HttpError> check_url(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return make_error(HttpFailure::invalid_url, kInvalidUrl, std::string(url));
    if (parsed->scheme_id() != boost::urls::scheme::https)
        return make_error(HttpFailure::invalid_url, kHttpsOnly, std::string(url));
    // A URI may be absolute and still name no server: "https:/path" parses with the right scheme
    // but has no authority.
    if (!parsed->has_authority() || parsed->encoded_host().empty())
        return make_error(HttpFailure::invalid_url, kInvalidUrl, std::string(url));
    return std::nullopt;
}

struct EasyCleanup {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// State of one GET, handed to the callbacks as their user pointer. The sink and the two functions
// are borrowed from the caller, which works because get() blocks until curl has finished with
// them.
struct Transfer {
    CURL* easy = nullptr;
    const BodySink* sink = nullptr;
    const std::function<bool()>* keep_going = nullptr;
    const std::function<void()>* on_head = nullptr;
    bool skipped_body = false; // stopped on purpose: the status is not 2xx
    // Set for a 2xx head only, and copied into HttpError so that a caller can tell a body cut
    // short from a request that got no good answer.
    bool head_received = false;
    HeadSeen head;
    bool stopped_by_caller = false;
    // Keeps the sink's own error across curl, whose callback can report no more than a byte count
    // or a failure.
    std::optional<Error> sink_error;
    std::optional<std::string> location;
};

// Each answer's head arrives line by line; a blank line ends it. The last head's values are the ones kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // A new status line means the previous head was an interim answer or a redirect being
    // followed. Dropping its Location here keeps an old redirect target from being reported with
    // the final answer.
    if (line.starts_with("HTTP/")) {
        transfer->location.reset();
        transfer->head = {true, false};
        return bytes;
    }
    // For a 100 answer followed by a 200, the first blank line leaves `ended` false and the second
    // sets it and calls on_head. A redirect status also sets `ended`, until the next status line
    // clears it again.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        // An interim answer (1xx) is followed by another head.
        transfer->head.ended = status >= 200;
        if (status >= 200 && status <= 299) {
            transfer->head_received = true;
            if (transfer->on_head && *transfer->on_head) (*transfer->on_head)();
        }
        return bytes;
    }
    constexpr std::string_view kLocation = "location:";
    // The length test keeps line[i] in range in the loop below. Header names are case-insensitive,
    // so letters are lowered one by one: "LOCATION: /a" matches and gives "/a" once the blanks and
    // the line end are trimmed.
    if (line.size() > kLocation.size()) {
        bool match = true;
        for (std::size_t i = 0; i < kLocation.size() && match; ++i) {
            const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
            match = c == kLocation[i];
        }
        if (match) {
            std::string_view value = line.substr(kLocation.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            transfer->location = std::string(value);
        }
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    // Null pointer, empty function and the answer itself are tested in that order, since calling
    // an empty std::function throws. The non-zero return makes curl finish with
    // CURLE_ABORTED_BY_CALLBACK, and the flag tells get() that the caller asked for it.
    if (transfer->keep_going && *transfer->keep_going && !(*transfer->keep_going)()) {
        transfer->stopped_by_caller = true;
        return 1;
    }
    return 0;
}

// Runs once per received piece. It must return exactly the number of bytes it was given, as curl
// takes any other count for a write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // Aborting here saves downloading an error page. get() recognises skipped_body and returns the
    // head as a success, so a 404 reaches the caller as a status and not as a failed transfer.
    if (status < 200 || status > 299) {
        transfer->skipped_body = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (auto accepted = (*transfer->sink)({data, bytes}); !accepted) {
        transfer->sink_error = std::move(accepted.error());
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// State of one POST. It counts the body without storing it and keeps the headers, the reverse of
// what Transfer does for a GET.
struct PostTransfer {
    std::size_t body_bytes = 0;
    bool cut = false; // the body went over its limit; the answer itself is complete enough
    std::map<std::string, std::string> headers;
    HeadSeen head;
};

std::size_t on_post_body(char*, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<PostTransfer*>(user);
    const std::size_t bytes = size * count;
    transfer->body_bytes += bytes;
    // The running total is compared, not the piece: 65,536 bytes in all still pass, and the piece
    // that brings the total to 65,537 cuts the transfer. post() then treats the cut as a complete
    // answer.
    if (transfer->body_bytes > kPostAnswerLimit) {
        transfer->cut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

std::size_t on_post_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<PostTransfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // A new status line (after an interim answer) starts the header set again.
    if (line.starts_with("HTTP/")) {
        transfer->headers.clear();
        transfer->head = {true, false};
        return bytes;
    }
    if (line == "\r\n" || line == "\n") {
        transfer->head.ended = true;
        return bytes;
    }
    const std::size_t colon = line.find(':');
    // Lines without a colon are ignored. Once 64 different names are stored, every later header
    // line is dropped, even one that repeats a stored name.
    if (colon == std::string_view::npos || transfer->headers.size() >= kPostHeaderLimit) return bytes;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    // "X-Id: 7" is stored as "x-id" with the value "7". When a name is repeated, the last value
    // replaces the earlier one.
    transfer->headers.insert_or_assign(std::move(name), std::string(value));
    return bytes;
}

struct SlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// Returns false when curl cannot allocate, and the list then still owns the lines it had. curl
// copies the text, so `line` need not outlive the call.
bool append_header(std::unique_ptr<curl_slist, SlistFree>& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    (void)list.release(); // the same list, grown, or a new head for an empty one
    // The old pointer has to be released before this reset. For a list that is not empty, curl
    // returns the same head, and reset would otherwise free the list it is about to own.
    list.reset(grown);
    return true;
}

} // namespace

// The share object holds a raw pointer to this Impl for its lock callbacks, so an Impl must stay
// at one address. HttpClient keeps it on the heap and cannot be copied.
struct HttpClient::Impl {
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, indexed by curl's own enum value;
    // CURL_LOCK_DATA_LAST is the size that covers them all.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::string user_agent = "Korvel-Launcher/" + std::string(settings::kProductVersion);
    curl_slist* connect_to = nullptr;
    std::string ca_file;
    // Redirects are followed only if both this setting and the request's follow_redirects allow
    // it, so a request cannot turn them back on for a client that has them off.
    ClientOptions options;

    // The access kind is ignored: a shared read takes the mutex exclusively, just as a write does.
    // curl passes back the pointer given as CURLSHOPT_USERDATA.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }

    Impl() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init");
        share = curl_share_init();
        if (!share) throw std::runtime_error("curl_share_init");
        // Connections, resolved names and TLS sessions are shared, so every request may reuse them.
        bool ok = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
        // The lock functions and their user pointer are set before any data is shared, as curl
        // calls them as soon as handles use the share. The `ok` chain stops at the first failure,
        // and the constructor then throws.
        for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
            ok = ok && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
        if (!ok) throw std::runtime_error("curl_share_setopt");
#ifdef KORVEL_TEST_HOOKS
        read_test_overrides();
#endif
    }

    ~Impl() {
        // curl refuses to free a share that an easy handle still uses. Handles live only inside
        // get() and post(), so the client must not be destroyed while either is running.
        curl_share_cleanup(share);
        curl_slist_free_all(connect_to);
    }

#ifdef KORVEL_TEST_HOOKS
    void read_test_overrides() {
        if (const char* mapping = std::getenv(kConnectToVariable)) {
            std::string_view rest = mapping;
            // Takes one entry per turn and skips empty ones: "x,,y" gives the two entries "x" and
            // "y". Without a comma, `rest` becomes empty and the loop ends.
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string entry(rest.substr(0, comma));
                if (!entry.empty()) {
                    curl_slist* grown = curl_slist_append(connect_to, entry.c_str());
                    if (!grown) throw std::runtime_error("curl_slist_append");
                    connect_to = grown;
                }
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        }
        if (const char* file = std::getenv(kCaFileVariable)) ca_file = file;
    }
#endif

    // Sets what GET and POST have in common and installs the GET callbacks; post() replaces them
    // afterwards. `transfer` and `error_buffer` are kept by address and must outlive the transfer,
    // whereas curl copies the strings, so `request` may be a temporary.
    Easy make_easy(const HttpRequest& request, Transfer& transfer, char* error_buffer) const {
        Easy easy(curl_easy_init());
        if (!easy) return easy;
        CURL* h = easy.get();
        bool ok = true;
        // After the first failure the short circuit skips all later options, so one test at the
        // end is enough. The value goes through a C variadic call with its type unchanged, which
        // is why numeric options are written as long (1L, 0L): a plain int would be read wrongly.
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
        set(CURLOPT_URL, request.url.c_str());
        set(CURLOPT_SHARE, share);
        set(CURLOPT_ERRORBUFFER, error_buffer);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_PROTOCOLS_STR, "https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_FOLLOWLOCATION, request.follow_redirects && options.follow_redirects ? 1L : 0L);
        if (request.head_only) set(CURLOPT_NOBODY, 1L);
        set(CURLOPT_HEADERFUNCTION, &on_header);
        set(CURLOPT_HEADERDATA, &transfer);
        // Without a predicate the progress callback stays off, which is curl's default. NOPROGRESS
        // must be set to 0 or curl would never call on_progress.
        if (request.keep_going) {
            set(CURLOPT_XFERINFOFUNCTION, &on_progress);
            set(CURLOPT_XFERINFODATA, &transfer);
            set(CURLOPT_NOPROGRESS, 0L);
        }
        set(CURLOPT_MAXREDIRS, kMaxRedirects);
        set(CURLOPT_MAXCONNECTS, kMaxIdleConnections);
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
        // curl reads 0 as "no deadline"; every request here has one.
        set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.timeout.count())));
        set(CURLOPT_USERAGENT, request.user_agent.empty() ? user_agent.c_str() : request.user_agent.c_str());
        set(CURLOPT_BUFFERSIZE, kBufferSize);
        set(CURLOPT_WRITEFUNCTION, &on_body);
        set(CURLOPT_WRITEDATA, &transfer);
        if (connect_to) {
            set(CURLOPT_CONNECT_TO, connect_to);
            // A proxy from the environment would carry the request away from the mapped local server.
            set(CURLOPT_PROXY, "");
        }
        // Naming a bundle file alone would leave curl's built-in certificate directory in use
        // beside it, so the directory is cleared as well.
        if (!ca_file.empty()) {
            set(CURLOPT_CAINFO, ca_file.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        // A handle with some option missing might lack the https restriction or the deadline, so
        // it is freed here. Callers see null, the same as when curl gives no handle.
        if (!ok) easy.reset();
        return easy;
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::HttpClient(std::string user_agent) : impl_(std::make_unique<Impl>()) {
    impl_->user_agent = std::move(user_agent);
}
HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = options; }
HttpClient::~HttpClient() = default;

HttpResult<ResponseHead> HttpClient::get(const HttpRequest& request, const BodySink& sink) const {
    if (auto refused = check_url(request.url)) return std::unexpected(std::move(*refused));
    Transfer transfer;
    transfer.sink = &sink;
    transfer.keep_going = &request.keep_going;
    transfer.on_head = &request.on_head;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Easy easy = impl_->make_easy(request, transfer, error_buffer.data());
    if (!easy) return std::unexpected(make_error(HttpFailure::other, kNetworkFailed, "curl_easy_init"));
    // The callbacks query the status through this pointer, so it must be set before
    // curl_easy_perform.
    transfer.easy = easy.get();

    const CURLcode code = curl_easy_perform(easy.get());
    ResponseHead head;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &head.status);
    const char* final_url = nullptr;
    // curl owns the returned string and frees it with the handle, so it is copied into the head
    // while `easy` is still alive.
    if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
        head.final_url = final_url;

    head.location = std::move(transfer.location);

    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.skipped_body)) return head;
    HttpError error;
    // The flag is tested along with the code, because a curl code alone does not prove who ended
    // the transfer. The sink's error is passed on unchanged, and only a failure that neither
    // callback caused goes to classify.
    if (code == CURLE_WRITE_ERROR && transfer.sink_error)
        error = HttpError{HttpFailure::stopped, head.status, std::move(*transfer.sink_error)};
    else if (code == CURLE_ABORTED_BY_CALLBACK && transfer.stopped_by_caller)
        error = make_error(HttpFailure::stopped, kStoppedByCaller, {}, head.status);
    else
        error = classify(code, error_buffer.data(), head.status, transfer.head);
    error.head_received = transfer.head_received;
    return std::unexpected(std::move(error));
}

HttpResult<PostAnswer> HttpClient::post(const PostRequest& request) const {
    if (auto refused = check_url(request.url)) return std::unexpected(std::move(*refused));
    Transfer unused;
    PostTransfer transfer;
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    // The request passed here is a temporary that is gone after this statement. `unused` has a
    // null sink, which on_body would dereference, so both callbacks and their data pointers are
    // replaced below before the transfer starts.
    Easy easy = impl_->make_easy(HttpRequest{request.url, request.timeout}, unused, error_buffer.data());
    if (!easy) return std::unexpected(make_error(HttpFailure::other, kNetworkFailed, "curl_easy_init"));
    // An empty "Expect:" keeps curl from waiting for a "100 Continue" that many servers never send.
    std::unique_ptr<curl_slist, SlistFree> headers;
    bool ok = true;
    for (const std::string& line : request.headers) ok = ok && append_header(headers, line.c_str());
    ok = ok && append_header(headers, "Expect:");
    CURL* h = easy.get();
    // curl does not copy the body given as POSTFIELDS; it reads request.body during the transfer.
    // The explicit size lets a body contain zero bytes, which would otherwise end it early.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(h, option, value) == CURLE_OK; };
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_WRITEFUNCTION, &on_post_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &on_post_header);
    set(CURLOPT_HEADERDATA, &transfer);
    if (!ok) return std::unexpected(make_error(HttpFailure::other, kNetworkFailed, "curl_easy_setopt"));

    const CURLcode code = curl_easy_perform(h);
    PostAnswer answer;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    // A body cut at its limit still counts as an answer: the head came before it, so the status
    // and the headers are already complete.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.cut)) {
        answer.headers = std::move(transfer.headers);
        return answer;
    }
    return std::unexpected(classify(code, error_buffer.data(), answer.status, transfer.head));
}

HttpClient& http_client() {
    // Never destroyed: pool threads may still be using it while the process exits.
    static HttpClient& client = []() -> HttpClient& {
        try {
            return *new HttpClient();
        } catch (const std::exception& e) {
            // Fixed settings only: failing here means the process itself is broken.
            std::fprintf(stderr, "web client could not be built: %s\n", e.what());
            // An exception leaving the initialiser would leave the static unset, and each later
            // call would try to build the client again.
            std::abort();
        }
    }();
    return client;
}

// For status 404 the message is the prefix followed by "404", with the URL as its cause and the
// number also kept in `status`.
HttpError status_error(long status, std::string_view url) {
    return make_error(HttpFailure::status, kStatusPrefix + std::to_string(status), std::string(url), status);
}

HttpResult<Response> read_body_limited(const HttpRequest& request, std::uint64_t limit) {
    LimitedBuffer buffer(limit);
    bool too_large = false;
    auto head = http_client().get(request, [&](std::string_view piece) -> Result<void> {
        if (buffer.append(piece)) return {};
        too_large = true;
        return fail(kTooLarge);
    });
    if (!head) {
        // get() reports any error from the sink as `stopped`. The flag shows that the size limit
        // was the reason, so the kind is corrected while the kTooLarge message stays.
        if (too_large) head.error().kind = HttpFailure::too_large;
        return std::unexpected(std::move(head.error()));
    }
    // get() returns other statuses as successes with no body read, so they have to be turned into
    // errors here, or an empty body would pass for the page.
    if (head->status < 200 || head->status > 299) return std::unexpected(status_error(head->status, request.url));
    return Response{head->status, std::move(head->final_url), std::move(buffer.bytes())};
}

Result<std::string> fetch_text(std::string_view url) {
    auto response = read_body_limited(HttpRequest{.url = std::string(url)}, kTextLimit);
    // Only the message and its causes go on from here; the failure kind and the status are
    // dropped, so a caller that needs them has to use read_body_limited.
    if (!response) return std::unexpected(std::move(response.error().error));
    if (!utf8::is_valid(response->body)) return fail(kNotUtf8);
    return std::move(response->body);
}

} // namespace korvel::portal
