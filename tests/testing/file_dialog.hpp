#pragma once
// Plays the user at a real GTK file dialog under the test display.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <utility>

namespace korvel::testing {

// Answers the first file dialog that appears: accepts `choice` (or cancels when empty). `shown`, when given, sees
// the dialog once, before it is answered. Call on the main thread; checked on each turn of the loop while the
// dialog runs, the caller's time-out is the safety net.
inline void answer_file_dialog(std::filesystem::path choice, std::function<void(GtkWidget*)> shown = {}) {
    struct Job {
        std::filesystem::path choice;
        std::function<void(GtkWidget*)> shown;
    };
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            GList* windows = gtk_window_list_toplevels();
            GtkWidget* dialog = nullptr;
            for (GList* node = windows; node; node = node->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(node->data) && gtk_widget_get_mapped(GTK_WIDGET(node->data)))
                    dialog = GTK_WIDGET(node->data);
            g_list_free(windows);
            if (!dialog) return G_SOURCE_CONTINUE;
            if (job->shown) std::exchange(job->shown, {})(dialog);
            if (job->choice.empty()) {
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            } else {
                // The chooser loads its folder in the background; the file is selected once it is listed.
                gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), job->choice.c_str());
                char* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
                const bool ready = selected && job->choice == selected;
                g_free(selected);
                if (!ready) return G_SOURCE_CONTINUE;
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            }
            delete job;
            return G_SOURCE_REMOVE;
        },
        new Job{std::move(choice), std::move(shown)});
}

} // namespace korvel::testing
