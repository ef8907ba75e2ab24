// The launcher program's only windows: its error box and the uninstall question.
#include "launcher/message_boxes.hpp"

#include "korvel/build_settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtk/gtk.h>

namespace korvel::launcher {
namespace {

// Returns the dialog's response, or GTK_RESPONSE_NONE when there is no display to show it on.
int run_dialog(GtkMessageType type, GtkButtonsType buttons, const std::string& text) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "%s: %s\n", kBoxCaption, text.c_str());
        return GTK_RESPONSE_NONE;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kBoxCaption);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    return response;
}

// Test builds: record the box and answer it from the environment, so a flow test never blocks on a window.
bool recorded_box(const char* kind, const std::string& text, bool* answer) {
    if constexpr (!settings::kTestHooks) {
        return false;
    } else {
        const char* log = std::getenv("KORVEL_TEST_MESSAGE_LOG");
        if (log == nullptr || *log == '\0') return false;
        std::ofstream out(log, std::ios::app | std::ios::binary);
        out << kind << '\t' << text << '\n';
        const char* reply = std::getenv("KORVEL_TEST_MESSAGE_ANSWER");
        if (answer != nullptr) *answer = reply != nullptr && std::string_view(reply) == "yes";
        return true;
    }
}

} // namespace

MessageBoxes desktop_message_boxes() {
    return MessageBoxes{
        [](const std::string& text) {
            if (recorded_box("error", text, nullptr)) return;
            run_dialog(GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, text);
        },
        [](const std::string& text) {
            bool answer = false;
            if (recorded_box("question", text, &answer)) return answer;
            return run_dialog(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, text) == GTK_RESPONSE_YES;
        },
    };
}

} // namespace korvel::launcher
