/* The floor of the benchmarks: what a GTK window with a WebKitGTK web view showing an empty page costs, with
 * nothing of the agent around it. Same window size and the same kind of web context (ephemeral) as window
 * "main", so every figure of the agent can be read as a multiple of this one.
 *
 *   orvane-bench-floor [--hidden]
 *
 * Prints "loop <ns>" when the event loop starts and "loaded <ns>" when the page has loaded (CLOCK_REALTIME
 * nanoseconds, comparable with the exec time the benchmark takes). --hidden hides the window on the first
 * turn of the loop, as the agent does when it starts hidden. Ends on SIGTERM or SIGINT. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static void stamp(const char* what) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    printf("%s %lld\n", what, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    fflush(stdout);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) stamp("loaded");
}

static gboolean hide_window(gpointer window) {
    gtk_widget_hide(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

static gboolean quit(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static gboolean loop_started(gpointer data) {
    (void)data;
    stamp("loop");
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    gboolean hidden = argc > 1 && strcmp(argv[1], "--hidden") == 0;
    gtk_init(&argc, &argv);
    g_unix_signal_add(SIGTERM, quit, NULL);
    g_unix_signal_add(SIGINT, quit, NULL);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_object_unref(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_widget_set_size_request(view, 1100, 750);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 750);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><body></body></html>", "about:blank");
    gtk_widget_show_all(window);
    if (hidden) g_idle_add(hide_window, window);
    g_idle_add_full(G_PRIORITY_HIGH, loop_started, NULL, NULL);

    gtk_main();
    return 0;
}
