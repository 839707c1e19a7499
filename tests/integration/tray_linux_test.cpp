// The Linux tray in this process, spoken to through the real D-Bus protocol on the test session's
// bus: a watcher of our own sees the item register, reads its properties and drives its menu the
// way a panel does; an X11 tray of our own sees the fallback icon ask to dock.
#include "platform/linux/dbus/tray_linux.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/captured_output.h"
#include "support/desktop/bus_calls.h"
#include "support/desktop/status_notifier_watcher.h"
#include "support/desktop/system_tray_manager.h"
#include "support/gtk_test_display.h"

namespace tavrik::platform {
namespace {

using testing::call_method;
using testing::get_property;
using testing::iterate_until;
using testing::StatusNotifierWatcher;
using testing::Variant;

// Puts LinuxTray and the desktop side that talks to it on one thread, so messages move while
// iterate_until or a call runs, and tests wait for a state such as shown() instead of expecting it
// right after build. The fixture opens the display once for the suite and a bus connection per
// test; start_registered brings up a watcher and then a tray, and item_call and menu_call play the
// panel. The handlers given in spec() append to icon_events_ and chosen_, which the tests compare.
// Tests that need another starting order create the watcher and tray themselves.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Returns a copy, so the argument may be a temporary. The variant must hold a string.
std::string string_of(const Variant& value) { return g_variant_get_string(value.get(), nullptr); }

class LinuxTrayTest : public ::testing::Test {
 protected:
  // The outcome is kept in a static so that SetUp can fail each test with a message when there is
  // no display.
  static void SetUpTestSuite() { display_ok_ = testing::open_gtk_display(); }

  void SetUp() override {
    ASSERT_TRUE(display_ok_) << "needs the test session's X display";
    bus_ = testing::connect_session_bus();
    ASSERT_TRUE(bus_) << "needs the test session's D-Bus";
  }

  TrayIconSpec spec() {
    TrayIconSpec spec;
    // 2 x 1: opaque red, then half-transparent blue.
    spec.icon = RgbaImage{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    spec.tooltip = "Tavrik";
    // Menu ids on the bus follow the position from 1: settings is 1, quit 2, help 3. The help item
    // serves two checks, being disabled and having an underscore in its label.
    spec.menu = {{"settings", "Paramètres", true},
                 {"quit", "Quitter", true},
                 {"help", "Aide_en ligne", false}};
    // Both handlers capture the fixture, so a tray built from this spec must not outlive it.
    spec.on_icon_event = [this](TrayIconEvent event) { icon_events_.push_back(event); };
    spec.on_menu_event = [this](std::string_view id) { chosen_.emplace_back(id); };
    return spec;
  }

  // A watcher owning its name, then the tray, registered with it.
  void start_registered() {
    // The watcher has to own its name before the tray is built; otherwise the tray could start on
    // its X11 icon and the tests would see that path first.
    watcher_ = std::make_unique<StatusNotifierWatcher>();
    // Losing the name also ends the wait, so a foreign watcher on the bus shows up at the
    // assertion below.
    iterate_until([&] { return watcher_->owns_name() || watcher_->lost_name(); });
    ASSERT_TRUE(watcher_->owns_name());
    tray_ = std::make_unique<LinuxTray>();
    ASSERT_TRUE(tray_->build(spec()));
    // A successful build does not mean registered yet: the watcher's answer arrives while the loop
    // runs.
    iterate_until([&] { return tray_->shown() == LinuxTray::Shown::StatusNotifier; });
    ASSERT_EQ(watcher_->items().size(), 1u);
  }

  // The bus name is read from the tray at call time, so tray_ must be set.
  Result<Variant, std::string> item_call(const char* method, GVariant* parameters) {
    return call_method(bus_.get(), tray_->bus_name(), "/StatusNotifierItem", kItem, method,
                       parameters);
  }
  Result<Variant, std::string> menu_call(const char* method, GVariant* parameters) {
    return call_method(bus_.get(), tray_->bus_name(), "/MenuBar", kMenu, method, parameters);
  }

  static inline bool display_ok_ = false;
  // Members are destroyed in reverse order: the tray goes before its watcher, and the connection
  // goes last.
  testing::Connection bus_;
  std::unique_ptr<StatusNotifierWatcher> watcher_;
  std::unique_ptr<LinuxTray> tray_;
  std::vector<TrayIconEvent> icon_events_;
  std::vector<std::string> chosen_;
};

TEST_F(LinuxTrayTest, RegistersWithTheWatcherAndShowsItsIconAndTooltip) {
  start_registered();
  const StatusNotifierWatcher::Item& item = watcher_->items()[0];
  EXPECT_EQ(item.bus_name, tray_->bus_name());
  EXPECT_EQ(item.path, "/StatusNotifierItem");
  // With process id 4242 the name starts with "org.kde.StatusNotifierItem-4242-"; what follows is
  // left open here.
  EXPECT_TRUE(tray_->bus_name().starts_with("org.kde.StatusNotifierItem-" +
                                            std::to_string(getpid()) + "-"));

  // ASSERT needs a function returning void, so this lambda records a failure with the property's
  // name and hands back an empty Variant.
  auto get = [&](const char* name) {
    auto value = get_property(bus_.get(), item.bus_name, item.path, kItem, name);
    EXPECT_TRUE(value) << name << ": " << (value ? "" : value.error());
    return value ? std::move(*value) : Variant();
  };
  EXPECT_EQ(string_of(get("Status")), "Active");
  EXPECT_EQ(string_of(get("Category")), "ApplicationStatus");
  EXPECT_EQ(string_of(get("Title")), "Tavrik");
  EXPECT_FALSE(string_of(get("Id")).empty());
  EXPECT_EQ(string_of(get("Menu")), "/MenuBar");
  // False tells a panel to send Activate on a primary click instead of opening the menu, which is
  // how the double click event can arrive.
  EXPECT_FALSE(g_variant_get_boolean(get("ItemIsMenu").get()));

  const char* icon_name = nullptr;
  const char* title = nullptr;
  const char* description = nullptr;
  GVariant* tooltip_pixmaps = nullptr;
  g_variant_get(get("ToolTip").get(), "(&s@a(iiay)&s&s)", &icon_name, &tooltip_pixmaps, &title,
                &description);
  EXPECT_STREQ(title, "Tavrik");
  EXPECT_STREQ(icon_name, "");
  g_variant_unref(tooltip_pixmaps);

  // One pixmap, ARGB in network byte order.
  Variant pixmaps = get("IconPixmap");
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  gint32 width = 0;
  gint32 height = 0;
  GVariant* bytes = nullptr;
  // The @ hands over a reference to the byte array. The argb pointer below looks into that array,
  // so it is released after the comparison.
  g_variant_get_child(pixmaps.get(), 0, "(ii@ay)", &width, &height, &bytes);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  gsize size = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  // Alpha moves to the front and colours are not premultiplied: the blue pixel 0, 0, 255, 128
  // becomes 128, 0, 0, 255, where premultiplying would have made the last byte 128.
  EXPECT_EQ(std::vector<guint8>(argb, argb + size),
            (std::vector<guint8>{255, 255, 0, 0, 128, 0, 0, 255}));
  g_variant_unref(bytes);
}

TEST_F(LinuxTrayTest, TheMenuLayoutIsTheItemsInOrder) {
  start_registered();
  // A panel learns the menu's path from this property; menu_call uses the same path as a constant.
  ASSERT_EQ(
      string_of(*get_property(bus_.get(), tray_->bus_name(), "/StatusNotifierItem", kItem, "Menu")),
      "/MenuBar");
  EXPECT_EQ(g_variant_get_uint32(
                get_property(bus_.get(), tray_->bus_name(), "/MenuBar", kMenu, "Version")->get()),
            3u);

  // Parent 0 is the root, depth -1 means no limit, and an empty name list asks for all properties.
  auto layout =
      menu_call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(layout) << layout.error();
  guint32 revision = 0;
  GVariant* root = nullptr;
  // The reply is a revision and one node of id, properties and children. The parts taken with @
  // are owned here and released after the loop.
  g_variant_get(layout->get(), "(u@(ia{sv}av))", &revision, &root);
  gint32 root_id = -1;
  GVariant* root_props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(root, "(i@a{sv}@av)", &root_id, &root_props, &children);
  EXPECT_EQ(root_id, 0);
  const char* display = nullptr;
  // This property tells the panel that the root has children to show. The text is borrowed from
  // root_props and must be used before that is released.
  EXPECT_TRUE(g_variant_lookup(root_props, "children-display", "&s", &display));
  EXPECT_STREQ(display, "submenu");

  struct Expected {
    gint32 id;
    const char* label;
    bool enabled;
  };
  const Expected expected[] = {{1, "Paramètres", true},
                               {2, "Quitter", true},
                               // An underscore would mark a mnemonic; it is shown as typed.
                               {3, "Aide__en ligne", false}};
  ASSERT_EQ(g_variant_n_children(children), 3u);
  for (gsize i = 0; i < 3; ++i) {
    // The children are an array of variants, so each node is unboxed in two steps, and both steps
    // return a reference to release.
    GVariant* child = g_variant_get_child_value(children, i);
    GVariant* node = g_variant_get_variant(child);
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &props, &grandchildren);
    EXPECT_EQ(id, expected[i].id);
    const char* label = nullptr;
    // GLib writes a gboolean, which is wider than bool, so these cannot be plain bools.
    gboolean enabled = FALSE;
    gboolean visible = FALSE;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_STREQ(label, expected[i].label);
    // The protocol lets a menu leave out enabled and visible when they have their default, true.
    // This test expects both to be sent explicitly.
    EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled));
    EXPECT_EQ(static_cast<bool>(enabled), expected[i].enabled);
    EXPECT_TRUE(g_variant_lookup(props, "visible", "b", &visible));
    EXPECT_TRUE(visible);
    EXPECT_EQ(g_variant_n_children(grandchildren), 0u);
    g_variant_unref(grandchildren);
    g_variant_unref(props);
    g_variant_unref(node);
    g_variant_unref(child);
  }
  g_variant_unref(children);
  g_variant_unref(root_props);
  g_variant_unref(root);

  // Depth 0 is the root alone; a property filter keeps only what is asked for.
  const char* only_label[] = {"label", nullptr};
  auto shallow =
      menu_call("GetLayout", g_variant_new("(ii@as)", 0, 0, g_variant_new_strv(nullptr, 0)));
  ASSERT_TRUE(shallow);
  // Child 1 of the reply is the root node, and child 2 of that node is its list of children.
  EXPECT_EQ(g_variant_n_children(
                g_variant_get_child_value(g_variant_get_child_value(shallow->get(), 1), 2)),
            0u);
  // An unknown id in a group is left out of the reply, unlike in GetProperty, where it is an
  // error. The array is copied into the variant, so a temporary vector is enough.
  auto group = menu_call(
      "GetGroupProperties",
      g_variant_new("(@ai@as)",
                    g_variant_new_fixed_array(G_VARIANT_TYPE_INT32,
                                              std::vector<gint32>{2, 99}.data(), 2, sizeof(gint32)),
                    g_variant_new_strv(only_label, -1)));
  ASSERT_TRUE(group) << group.error();
  GVariant* found = g_variant_get_child_value(group->get(), 0);
  ASSERT_EQ(g_variant_n_children(found), 1u);  // 99 is no item
  gint32 id = 0;
  GVariant* props = nullptr;
  g_variant_get_child(found, 0, "(i@a{sv})", &id, &props);
  EXPECT_EQ(id, 2);
  // One property, although the full layout carries at least label, enabled and visible for the
  // same item.
  EXPECT_EQ(g_variant_n_children(props), 1u);
  g_variant_unref(props);
  g_variant_unref(found);

  auto label = menu_call("GetProperty", g_variant_new("(is)", 1, "label"));
  ASSERT_TRUE(label);
  GVariant* value = nullptr;
  g_variant_get(label->get(), "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "Paramètres");
  g_variant_unref(value);

  // An unknown parent must give an error, not an empty layout that a panel would draw as an empty
  // menu.
  EXPECT_FALSE(
      menu_call("GetLayout", g_variant_new("(ii@as)", 42, -1, g_variant_new_strv(nullptr, 0))));
  EXPECT_FALSE(menu_call("GetProperty", g_variant_new("(is)", 42, "label")));
  auto about = menu_call("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_TRUE(about);
  // Starts as TRUE so that the check below depends on the reply's value. False means the panel can
  // keep the layout it has.
  gboolean need_update = TRUE;
  g_variant_get(about->get(), "(b)", &need_update);
  EXPECT_FALSE(need_update);
  // Reading the menu in all these ways must not count as choosing an item.
  EXPECT_TRUE(chosen_.empty());
}

// What the host's calls turn into; the handlers run before the host gets its answer back here,
// since both sides share this thread.
TEST_F(LinuxTrayTest, ClicksAndActivationReachTheHandlers) {
  start_registered();
  struct Case {
    const char* name;
    const char* method;
    // A function rather than a value: a new GVariant is floating and is taken over by the call
    // that uses it, so it is made at the moment of the call.
    GVariant* (*parameters)();
    // Separate from the expected lists because a call can be answered without error and still
    // reach no handler.
    bool succeeds;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> icon_events;
  };
  // Ids 1 and 2 are enabled items, 3 is the disabled one, 0 the root, and 7 and 9 belong to
  // nothing. Clicks on 3 and 0 are accepted and ignored, while a single Event for 7 is an error.
  const Case cases[] = {
      {"settings clicked",
       "Event",
       [] { return g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u); },
       true,
       {"settings"},
       {}},
      {"quit clicked",
       "Event",
       [] { return g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u); },
       true,
       {"quit"},
       {}},
      {"hovering is no click",
       "Event",
       [] { return g_variant_new("(isvu)", 1, "hovered", g_variant_new_int32(0), 0u); },
       true,
       {},
       {}},
      {"a disabled item does nothing",
       "Event",
       [] { return g_variant_new("(isvu)", 3, "clicked", g_variant_new_int32(0), 0u); },
       true,
       {},
       {}},
      {"the root is no item",
       "Event",
       [] { return g_variant_new("(isvu)", 0, "clicked", g_variant_new_int32(0), 0u); },
       true,
       {},
       {}},
      {"an unknown id is an error",
       "Event",
       [] { return g_variant_new("(isvu)", 7, "clicked", g_variant_new_int32(0), 0u); },
       false,
       {},
       {}},
      {"event group",
       "EventGroup",
       [] {
         // Unknown id 9 comes first on purpose for the check: it must not stop the click on 2 or
         // make the whole group fail.
         GVariantBuilder events;
         g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
         g_variant_builder_add(&events, "(isvu)", 9, "clicked", g_variant_new_int32(0), 0u);
         g_variant_builder_add(&events, "(isvu)", 2, "clicked", g_variant_new_int32(0), 0u);
         // Passing the builder to g_variant_new finishes it, so it needs no clearing.
         return g_variant_new("(a(isvu))", &events);
       },
       true,
       {"quit"},
       {}},
      {"activation is the double click",
       "Activate",
       [] { return g_variant_new("(ii)", 5, 5); },
       true,
       {},
       {TrayIconEvent::DoubleClick}},
      {"secondary activation is a click",
       "SecondaryActivate",
       [] { return g_variant_new("(ii)", 5, 5); },
       true,
       {},
       {TrayIconEvent::Click}},
      {"the host draws the menu itself",
       "ContextMenu",
       [] { return g_variant_new("(ii)", 5, 5); },
       true,
       {},
       {}},
      {"scrolling does nothing",
       "Scroll",
       [] { return g_variant_new("(is)", 1, "vertical"); },
       true,
       {},
       {}},
  };
  for (const Case& c : cases) {
    // Emptied before the call, so that the lists compared below hold what this one case caused.
    chosen_.clear();
    icon_events_.clear();
    // Event and EventGroup belong to the menu's interface and object; the other methods in the
    // table belong to the item's.
    const bool on_menu =
        std::string_view(c.method) == "Event" || std::string_view(c.method) == "EventGroup";
    auto reply =
        on_menu ? menu_call(c.method, c.parameters()) : item_call(c.method, c.parameters());
    EXPECT_EQ(reply.has_value(), c.succeeds) << c.name;
    EXPECT_EQ(chosen_, c.chosen) << c.name;
    EXPECT_EQ(icon_events_, c.icon_events) << c.name;
  }
}

// A panel may start after the application, stop, and come back: the item follows the watcher,
// and the X11 icon stands in while there is none.
TEST_F(LinuxTrayTest, TheItemFollowsTheWatcherAndTheX11IconStandsInMeanwhile) {
  // The X11 tray must hold its selection before the tray is built, so that the fallback icon finds
  // a place to dock.
  testing::SystemTrayManager x11_tray;
  ASSERT_TRUE(x11_tray.owns_selection());
  tray_ = std::make_unique<LinuxTray>();
  const auto output = testing::capture_output([&] {
    ASSERT_TRUE(tray_->build(spec()));
    // Waits for a dock request to arrive, which proves more than shown(): the icon has really
    // asked the X11 tray for a place.
    iterate_until([&] {
      x11_tray.drain();
      return !x11_tray.dock_requests().empty();
    });
  });
  EXPECT_EQ(tray_->shown(), LinuxTray::Shown::X11);
  EXPECT_EQ(output.err, "");
  // With an X11 tray present the fallback is ordinary output and the error stream stays empty;
  // with neither tray it becomes a warning there.
  EXPECT_EQ(output.out,
            "[TRAY] no StatusNotifierWatcher on the session bus: using the X11 tray icon\n");

  // From here build is not called again: the same tray has to notice the watcher's arrival by
  // itself and register under the bus name it already reports.
  watcher_ = std::make_unique<StatusNotifierWatcher>();
  iterate_until([&] { return tray_->shown() == LinuxTray::Shown::StatusNotifier; });
  ASSERT_EQ(watcher_->items().size(), 1u);
  EXPECT_EQ(watcher_->items()[0].bus_name, tray_->bus_name());

  // Destroying the watcher takes its name off the bus, which is what sends the tray back to X11.
  watcher_.reset();
  iterate_until([&] { return tray_->shown() == LinuxTray::Shown::X11; });

  // A second arrival shows that the tray keeps watching after a loss and registers with the new
  // watcher, which starts with no items.
  watcher_ = std::make_unique<StatusNotifierWatcher>();
  iterate_until([&] { return tray_->shown() == LinuxTray::Shown::StatusNotifier; });
  EXPECT_EQ(watcher_->items().size(), 1u);
}

TEST_F(LinuxTrayTest, AWatcherThatRefusesTheItemLeavesTheX11Icon) {
  watcher_ = std::make_unique<StatusNotifierWatcher>();
  // Set before the tray exists, so its first registration already meets the refusal.
  watcher_->refuse_with("no room");
  iterate_until([&] { return watcher_->owns_name(); });
  tray_ = std::make_unique<LinuxTray>();
  const auto output = testing::capture_output([&] {
    ASSERT_TRUE(tray_->build(spec()));
    iterate_until([&] { return tray_->shown() == LinuxTray::Shown::X11; });
  });
  // Both streams are searched because this test does not fix which one gets the message. The text
  // stops at the bracket, leaving the reason inside it open.
  EXPECT_NE((output.out + output.err).find("the StatusNotifierWatcher refused the item ("),
            std::string::npos);
}

TEST_F(LinuxTrayTest, WithoutAnyTrayTheApplicationRunsAndSaysSoOnce) {
  tray_ = std::make_unique<LinuxTray>();
  const auto output = testing::capture_output([&] {
    ASSERT_TRUE(tray_->build(spec()));
    // X11 names the fallback in use, not a visible icon: the state is reached here although no X11
    // tray is there to dock in.
    iterate_until([&] { return tray_->shown() == LinuxTray::Shown::X11; });
  });
  EXPECT_EQ(output.out, "");
  // An exact comparison, so a second copy of the warning during the wait would fail it.
  EXPECT_EQ(output.err,
            "[TRAY] WARNING: no StatusNotifierWatcher on the session bus and no X11 tray: "
            "running without a tray icon\n");
}

TEST_F(LinuxTrayTest, DestroyingTheTrayTakesTheItemOffTheBus) {
  start_registered();
  // Empty until the bus has reported once, then true or false for whether the name has an owner.
  std::optional<bool> owned;
  // The callbacks capture nothing and write through the pointer to owned, so the watch must be
  // removed before that local goes away.
  const guint watch = g_bus_watch_name_on_connection(
      bus_.get(), tray_->bus_name().c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer out) {
        *static_cast<std::optional<bool>*>(out) = true;
      },
      [](GDBusConnection*, const char*, gpointer out) {
        *static_cast<std::optional<bool>*>(out) = false;
      },
      &owned, nullptr);
  // The name has to be seen as owned first; otherwise the later false could be the initial report
  // and would prove nothing about the destruction.
  iterate_until([&] { return owned.has_value(); });
  ASSERT_TRUE(*owned);
  tray_.reset();
  iterate_until([&] { return !*owned; });
  g_bus_unwatch_name(watch);
}

TEST_F(LinuxTrayTest, BuildRefusesASecondBuildAndBadMenus) {
  struct Case {
    const char* name;
    std::vector<TrayMenuItem> menu;
  };
  // A click is reported by id, so an empty or repeated one could not tell the handler which item
  // was chosen.
  const Case bad[] = {
      {"an item without an id", {{"settings", "Paramètres"}, {"", "Quitter"}}},
      {"two items with one id", {{"quit", "Paramètres"}, {"quit", "Quitter"}}},
  };
  for (const Case& c : bad) {
    // A new tray for each menu, so a refusal comes from the menu and not from an earlier build.
    LinuxTray tray;
    TrayIconSpec s = spec();
    s.menu = c.menu;
    EXPECT_FALSE(tray.build(std::move(s))) << c.name;
  }
  start_registered();
  // The spec is the one that has just been accepted, so the earlier build is the reason for this
  // refusal.
  EXPECT_FALSE(tray_->build(spec()));
}

}  // namespace
}  // namespace tavrik::platform
