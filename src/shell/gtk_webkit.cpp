#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "platform/desktop.h"
#include "platform/places.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace quindle::shell {

using app::Json;

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// What answers need of the window. Answers finish on the main loop, possibly after the window
// closed (view is then null) or after the page reloaded (generation moved on): both are dropped
// so no answer reaches a page that did not ask for it. Touched on the main thread only.
struct PageLink {
  WebKitWebView* view = nullptr;
  unsigned generation = 0;
  bool app_page_shown = false;
};

// What the window shares with the calls it runs: the progress on its way to the page. Calls and
// pending deliveries hold it, so it outlives the window when they do.
struct CallShare {
  explicit CallShare(std::shared_ptr<PageLink> page) : link(std::move(page)) {}

  std::shared_ptr<PageLink> link;  // read on the main thread only
  ProgressThrottle throttle;
};

// About ten reports a second: smooth enough to watch, cheap for the page.
constexpr guint progress_interval_ms = 100;

gboolean deliver_progress(gpointer data) {
  auto& share = *static_cast<std::shared_ptr<CallShare>*>(data);
  auto step = share->throttle.take();
  const PageLink& link = *share->link;
  if (!step || !link.view || !link.app_page_shown) return G_SOURCE_REMOVE;
  auto script = progress_script(*step);
  webkit_web_view_evaluate_javascript(link.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

void release_share(gpointer data) { delete static_cast<std::shared_ptr<CallShare>*>(data); }

// Where a call's steps go, from the command thread: at most one delivery pending at a time.
app::ProgressSink progress_to(std::shared_ptr<CallShare> share) {
  return [share = std::move(share)](const ProgressStep& step) {
    if (!share->throttle.offer(step)) return;
    g_timeout_add_full(G_PRIORITY_DEFAULT, progress_interval_ms, deliver_progress,
                       new std::shared_ptr<CallShare>(share), release_share);
  };
}

// The window's picker: the chooser answers on the main thread, where the page's calls arrive.
void pick_with_chooser(const std::string& start, std::function<void(app::PickedFolder)> picked) {
  show_gtk_folder_chooser(start, [picked = std::move(picked)](std::optional<std::string> folder) {
    picked(std::move(folder));
  });
}

void deliver(const PageLink& link, unsigned generation, const Json& id,
             const Result<Json>& answer) {
  if (!link.view || link.generation != generation) return;
  auto script = answer_script(id, answer);
  webkit_web_view_evaluate_javascript(link.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

struct Delivery {
  std::shared_ptr<PageLink> link;
  unsigned generation;
  Json id;
  Result<Json> answer;
};

gboolean deliver_on_main(gpointer data) {
  auto* delivery = static_cast<Delivery*>(data);
  deliver(*delivery->link, delivery->generation, delivery->id, delivery->answer);
  return G_SOURCE_REMOVE;
}

void delete_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

bool is_app_uri(std::string_view uri) { return uri.starts_with(std::string(app_origin) + "/"); }

// The schemes the desktop's default handler gets instead of the web view.
bool opens_outside(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);  // interned, lower case
  if (!scheme) return false;
  std::string_view name = scheme;
  return name == "http" || name == "https" || name == "mailto" || name == "tel";
}

void open_outside(const char* uri) {
  if (uri && opens_outside(uri)) ignore_failure(platform::open_url(uri));
}

// A link with target _blank or window.open asks for a new view; the desktop's browser gets the
// address and no second view is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_outside(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Only the embedded page may hold the bridge to the commands: every other address is kept out
  // of the view, and links meant for a browser go to the desktop's one.
  open_outside(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const Asset* asset = is_app_uri(uri) ? find_page_asset(path) : nullptr;
  if (!asset) {
    GErrorPtr error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", std::string(uri).c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(asset->bytes.data(), asset->bytes.size(), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The page's local storage lives under the user's data folder so it outlasts the process; with no
// data folder at all the page still runs, it only forgets between runs.
GObjectPtr<WebKitWebsiteDataManager> make_data_manager() {
  auto root = platform::data_root();
  if (!root)
    return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  auto base = *root / "Quindle" / "webview";
  auto cache = base / "cache";
  return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
}

GList* load_icons() {
  GList* icons = nullptr;
  for (const auto& icon : icon_assets()) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    auto* bytes = reinterpret_cast<const guchar*>(icon.bytes.data());
    if (!gdk_pixbuf_loader_write(loader.get(), bytes, icon.bytes.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
      continue;
    if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      icons = g_list_append(icons, g_object_ref(pixbuf));
  }
  return icons;
}

}  // namespace

class Window {
 public:
  Window(app::Dispatcher dispatch, std::function<void()> on_closed)
      : on_closed_(std::move(on_closed)),
        session_(std::move(dispatch), pick_with_chooser, progress_to(share_)) {}

  ~Window() {
    session_.cancel_all();
    if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
    if (toplevel_) {
      g_signal_handlers_disconnect_by_data(toplevel_, this);
      g_signal_handlers_disconnect_by_data(link_->view, this);
      gtk_widget_destroy(toplevel_);
    }
    link_->view = nullptr;
  }

  void open() {
    auto data = make_data_manager();
    GObjectPtr<WebKitWebContext> context(
        webkit_web_context_new_with_website_data_manager(data.get()));
    webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context.get(), app_scheme, serve_page_file, nullptr,
                                           nullptr);
    // Module scripts and local storage need an origin the engine trusts like https.
    auto* security = webkit_web_context_get_security_manager(context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    content_.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler(content_.get(), "quindle");
    g_signal_connect(
        content_.get(), "script-message-received::quindle",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
          static_cast<Window*>(self)->on_message(result);
        }),
        this);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                              "user-content-manager", content_.get(), nullptr));
    link_->view = view;
    GdkRGBA background;
    gdk_rgba_parse(&background, page_background);
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_COMMITTED)
                         static_cast<Window*>(self)->on_committed(webkit_web_view_get_uri(view));
                     }),
                     this);

    toplevel_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(toplevel_), "Quindle");
    gtk_window_set_default_size(GTK_WINDOW(toplevel_), 800, 600);
    paint_background(toplevel_);
    if (GList* icons = load_icons()) {
      gtk_window_set_icon_list(GTK_WINDOW(toplevel_), icons);
      g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(toplevel_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<Window*>(self)->on_destroyed();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(toplevel_), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, start_page);
    gtk_widget_show_all(toplevel_);
  }

  WebKitWebView* view() const { return link_->view; }

  // Brings the window to the front, restored when minimised; nothing once it is closing.
  void present() {
    if (toplevel_) gtk_window_present(GTK_WINDOW(toplevel_));
  }

 private:
  // The theme's light grey would show until the page's first paint.
  static void paint_background(GtkWidget* toplevel) {
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    auto rule = std::string("window { background-color: ") + page_background + "; }";
    if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(toplevel),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  void on_destroyed() {
    // Nothing may change the player's folders once the window is gone; the program ends as soon
    // as the running call has stopped.
    session_.cancel_all();
    g_signal_handlers_disconnect_by_data(link_->view, this);
    toplevel_ = nullptr;
    link_->view = nullptr;
    if (on_closed_) on_closed_();
  }

  // The view's address moves to a new page as soon as its load starts, so the document that
  // posts a message is known only from the last commit.
  void on_committed(const char* uri) {
    ++link_->generation;
    link_->app_page_shown = uri && is_app_uri(uri);
  }

  void on_message(WebKitJavascriptResult* result) {
    auto call = read_call(message_text(result));
    unsigned generation = link_->generation;
    if (!link_->app_page_shown) call.malformed = "only the app's own page may call commands";
    if (call.malformed) {
      deliver(*link_, generation, call.id, fail(*call.malformed));
      return;
    }
    bool beside = app::runs_beside_operations(call.name);
    session_.call(call.name, call.args,
                  [share = share_, generation, beside, id = call.id](Result<Json> answer) {
                    // A step still on its way would land after the answer, on a page that no
                    // longer waits.
                    if (!beside) share->throttle.take();
                    auto* delivery = new Delivery{share->link, generation, id, std::move(answer)};
                    // Queued, never run here: g_main_context_invoke would call WebKit on this
                    // thread whenever the main thread is between two turns of its loop.
                    g_idle_add_full(G_PRIORITY_DEFAULT, deliver_on_main, delivery, delete_delivery);
                  });
  }

  static std::string message_text(WebKitJavascriptResult* result) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return {};
    GText text(jsc_value_to_string(value));
    return text ? std::string(text.get()) : std::string();
  }

  std::function<void()> on_closed_;
  std::shared_ptr<PageLink> link_ = std::make_shared<PageLink>();
  std::shared_ptr<CallShare> share_ = std::make_shared<CallShare>(link_);
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* toplevel_ = nullptr;
  // Last, so that its calls are stopped before anything above goes away.
  app::Session session_;
};

void WindowClose::operator()(Window* window) const { delete window; }

WindowHandle open_window(app::Dispatcher dispatch, std::function<void()> on_closed) {
  WindowHandle window(new Window(std::move(dispatch), std::move(on_closed)));
  window->open();
  return window;
}

_WebKitWebView* web_view(Window& window) { return window.view(); }

void RaiseListenerClose::operator()(GApplication* application) const {
  if (application) g_object_unref(application);
}

RaiseListener listen_for_raise(Window& window) {
  RaiseListener application(g_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS));
  g_signal_connect(application.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer window) {
                     static_cast<Window*>(window)->present();
                   }),
                   &window);
  // Without a session bus GLib registers the name nowhere and answers as if it held it. Why a
  // registration failed changes nothing: the window only cannot be raised.
  bool held = g_application_register(application.get(), nullptr, nullptr) &&
              !g_application_get_is_remote(application.get()) &&
              g_application_get_dbus_connection(application.get()) != nullptr;
  if (!held) return nullptr;
  return application;
}

bool raise_running_window() {
  GObjectPtr<GApplication> application(
      g_application_new(application_id, G_APPLICATION_DEFAULT_FLAGS));
  if (!g_application_register(application.get(), nullptr, nullptr) ||
      !g_application_get_is_remote(application.get()))
    return false;
  g_application_activate(application.get());
  // The request goes out on the bus's own thread; it must have left before this process ends.
  if (auto* bus = g_application_get_dbus_connection(application.get()))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return true;
}

}  // namespace quindle::shell
