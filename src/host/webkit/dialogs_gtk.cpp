/*
 * Shows GTK's native choosers for files, folders and save targets, both for the application's own
 * dialogs and for a page's file field. The pick methods go through the main-thread queue to
 * run_chooser, which blocks in a nested main loop until the user answers and lists the dialog in
 * open_dialogs_ meanwhile. page_file_chooser instead shows its dialog and returns at once, leaving
 * the answer to its caller.
 */
#include "host/webkit/webkit_backend.hpp"

namespace korvel::host::webkit {
namespace {

constexpr const char* kOpen = "Открыть";
constexpr const char* kSelect = "Выбрать";
constexpr const char* kSave = "Сохранить";
constexpr const char* kCancel = "Отмена";
constexpr const char* kChooseFile = "Выбор файла";
constexpr const char* kChooseFiles = "Выбор файлов";
constexpr const char* kMatchingFiles = "Подходящие файлы";

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // Windows matches extensions without regard to case; so do we.
            std::string pattern = "*.";
            // Each ASCII letter becomes a two-case class, so "mp4" gives "*.[mM][pP]4"; other
            // bytes are copied as they are.
            for (char c : extension) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to
        // release here.
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// The dialog is modal to the main window when there is one, and runs its own loop on the main thread.
Result<std::optional<std::filesystem::path>> run_chooser(std::vector<GtkNativeDialog*>& open,
                                                         GtkFileChooserAction action, const std::string& title,
                                                         const std::vector<FileFilter>& filters,
                                                         const std::filesystem::path& start_dir,
                                                         const std::string& file_name, GtkWindow* parent) {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? kSave
                         : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? kSelect
                                                                           : kOpen;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action, accept, kCancel);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    add_filters(chooser, filters);
    // Without a start folder GTK picks the one to open in.
    if (!start_dir.empty()) gtk_file_chooser_set_current_folder(chooser, start_dir.c_str());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!file_name.empty()) gtk_file_chooser_set_current_name(chooser, file_name.c_str());
    }
    std::optional<std::filesystem::path> out;
    // Listed only while the nested loop runs. The entry is erased by value, not popped, because
    // that loop can open another dialog and this one need not be last.
    open.push_back(GTK_NATIVE_DIALOG(native));
    const auto response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    std::erase(open, GTK_NATIVE_DIALOG(native));
    // Cancelling leaves `out` empty, which reaches the caller as a success without a path, not as
    // an error. A choice with no local path does the same, as GTK then gives null.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* chosen = gtk_file_chooser_get_filename(chooser)) {
            out = std::filesystem::path(chosen);
            g_free(chosen);
        }
    }
    // GTK does not own native dialogs the way it owns toplevel windows; this drops the reference
    // taken at creation.
    g_object_unref(native);
    return out;
}

} // namespace

// The engine's own dialog takes its labels from the process locale ("Select File", "Open" where the desktop is
// not Russian); the page's field gets the one the core's dialogs use.
GtkFileChooserNative* page_file_chooser(WebKitFileChooserRequest* request, GtkWindow* parent) {
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    GtkFileChooserNative* native = gtk_file_chooser_native_new(multiple ? kChooseFiles : kChooseFile, parent,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, kOpen, kCancel);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    // The field's accept list ("accept" on the element), as the engine turned it into a filter.
    if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
        // The request owns this filter and the chooser adds its own reference. A field without an
        // accept list yields null and gets no filter.
        gtk_file_filter_set_name(filter, kMatchingFiles);
        gtk_file_chooser_add_filter(chooser, filter);
    }
    // This does not wait: the response comes later as a signal, so the caller must hold the
    // returned reference until then.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    return native;
}

// Off the main thread the caller blocks until the user answers; on it the lambda runs at once. If
// the queue closes before the lambda starts, the result is the kApplicationEnded error.
Result<std::optional<std::filesystem::path>> WebKitApplication::pick_file_impl(FileDialog dialog) {
    return queue_.call<std::optional<std::filesystem::path>>([this, dialog = std::move(dialog)] {
        // Looked up inside the lambda, so on the main thread; the shared pointer keeps the window
        // object alive while the nested loop runs.
        auto main = window("main");
        auto* parent = main ? GTK_WINDOW(static_cast<WebKitWindow*>(main.get())->gtk_window()) : nullptr;
        return run_chooser(open_dialogs_, GTK_FILE_CHOOSER_ACTION_OPEN, dialog.title, dialog.filters, dialog.start_dir,
                           {}, parent);
    });
}

Result<std::optional<std::filesystem::path>> WebKitApplication::pick_folder_impl(FolderDialog dialog) {
    return queue_.call<std::optional<std::filesystem::path>>([this, dialog = std::move(dialog)] {
        auto main = window("main");
        auto* parent = main ? GTK_WINDOW(static_cast<WebKitWindow*>(main.get())->gtk_window()) : nullptr;
        return run_chooser(open_dialogs_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, dialog.title, {}, dialog.start_dir, {},
                           parent);
    });
}

Result<std::optional<std::filesystem::path>> WebKitApplication::pick_save_file_impl(SaveDialog dialog) {
    return queue_.call<std::optional<std::filesystem::path>>([this, dialog = std::move(dialog)] {
        auto main = window("main");
        auto* parent = main ? GTK_WINDOW(static_cast<WebKitWindow*>(main.get())->gtk_window()) : nullptr;
        return run_chooser(open_dialogs_, GTK_FILE_CHOOSER_ACTION_SAVE, dialog.title, dialog.filters, dialog.start_dir,
                           dialog.file_name, parent);
    });
}

} // namespace korvel::host::webkit
