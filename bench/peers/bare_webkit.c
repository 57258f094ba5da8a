/* The peer of the platform benchmarks: a bare WebKitGTK program with one
 * window, one web view and one script-message handler with reply ("peer")
 * in the page's own world, no isolation, no checks.
 *
 *   bare_webkit <address>
 *
 * Messages: "exit" ends the process at once; "echo:<text>" answers <text>;
 * "print:<text>" writes <text> to standard output and ends the process. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static gboolean on_message(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
  char *text = jsc_value_to_string(value);
  if (strcmp(text, "exit") == 0) _exit(0);
  if (strncmp(text, "print:", 6) == 0) {
    fputs(text + 6, stdout);
    fputc('\n', stdout);
    fflush(stdout);
    _exit(0);
  }
  JSCValue *answer = jsc_value_new_string(jsc_value_get_context(value), strncmp(text, "echo:", 5) == 0 ? text + 5 : text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  return TRUE;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "peer", NULL);
  g_signal_connect(content, "script-message-with-reply-received::peer", G_CALLBACK(on_message), NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
