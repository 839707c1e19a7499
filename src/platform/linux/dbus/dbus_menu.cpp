/*
 * Answers a menu host's D-Bus calls from a fixed item list. Layout and property replies are built
 * fresh from items_ on each call, with the root as id 0 and the items as a flat list below it.
 * Events are checked against the list, answered, and only then passed to the click callback. Ids
 * from the host pass known() before they index items_, and each method branch sends one reply.
 */
#include "platform/linux/dbus/dbus_menu.h"

#include <utility>

namespace tavrik::platform {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// The menu never changes, so its layout has one revision.
constexpr guint32 kRevision = 1;

// No list, or an empty one, asks for every property. The &s format borrows each string from
// wanted, so the early return has nothing to free.
bool is_wanted(GVariant* wanted, const char* name) {
  if (!wanted || g_variant_n_children(wanted) == 0) return true;
  GVariantIter iter;
  g_variant_iter_init(&iter, wanted);
  const char* each = nullptr;
  while (g_variant_iter_next(&iter, "&s", &each)) {
    if (g_strcmp0(each, name) == 0) return true;
  }
  return false;
}

// Answering with an error finishes the invocation, so the caller must not send another reply after
// it.
void unknown_id(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "unknown menu item id %d", id);
}

}  // namespace

DbusMenu::DbusMenu(std::vector<TrayMenuItem> items, OnClicked on_clicked)
    : DbusObject(kIntrospection, kInterface),
      items_(std::move(items)),
      on_clicked_(std::move(on_clicked)) {}

// "save_as" becomes "save__as". Going byte by byte works for UTF-8, since an underscore byte never
// occurs inside a multi-byte character.
std::string DbusMenu::protocol_label(std::string_view text) {
  std::string label;
  for (char c : text) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

// Needs an id that known() accepts, as the index is not checked again here. The root has only
// children-display; items have label, enabled and visible. A wanted name that does not apply is
// left out without an error.
GVariant* DbusMenu::properties(int id, GVariant* wanted) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  if (id == 0) {
    if (is_wanted(wanted, "children-display")) {
      g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&props);
  }
  const TrayMenuItem& item = items_[static_cast<std::size_t>(id - 1)];
  if (is_wanted(wanted, "label")) {
    g_variant_builder_add(&props, "{sv}", "label",
                          g_variant_new_string(protocol_label(item.text).c_str()));
  }
  if (is_wanted(wanted, "enabled")) {
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  }
  if (is_wanted(wanted, "visible")) {
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// The recursion ends at the items because only id 0 descends, whatever the depth: from the root,
// -1 passes -2 to each item and 1 passes 0, and both give the same full list.
GVariant* DbusMenu::layout(int id, int depth, GVariant* wanted) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Depth -1 is the whole tree, 0 the node alone; items have no children of their own.
  if (id == 0 && depth != 0) {
    for (int child = 1; child <= static_cast<int>(items_.size()); ++child) {
      g_variant_builder_add(&children, "v", layout(child, depth - 1, wanted));
    }
  }
  // The @ takes the finished dictionary as it is, while plain av takes the builder and ends it, so
  // children needs no end or clear call.
  return g_variant_new("(i@a{sv}av)", id, properties(id, wanted), &children);
}

// known() must come before the index. The root and disabled items never count as clicked, even if
// the host sends the event.
bool DbusMenu::is_click(int id, std::string_view event) const {
  return id > 0 && known(id) && event == "clicked" &&
         items_[static_cast<std::size_t>(id - 1)].enabled;
}

// Only for an id that passed is_click. Protocol id 1 is items_[0], and the callback gets that
// item's own id, not the protocol number.
void DbusMenu::clicked(int id) {
  if (on_clicked_) on_clicked_(items_[static_cast<std::size_t>(id - 1)].id);
}

// The format strings must match the argument types in kIntrospection. Values fetched with @ are
// new references and are released in their branch; strings fetched with & point into the variant
// they came from and must not outlive it.
void DbusMenu::method_call(std::string_view name, GVariant* parameters,
                           GDBusMethodInvocation* invocation) {
  if (name == "GetLayout") {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* wanted = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &wanted);
    if (!known(parent)) {
      unknown_id(invocation, parent);
    } else {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u@(ia{sv}av))", kRevision, layout(parent, depth, wanted)));
    }
    g_variant_unref(wanted);
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* wanted = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &wanted);
    GVariantBuilder found;
    g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
    const gsize count = g_variant_n_children(ids);
    // No ids asks for every item.
    for (gsize i = 0; i < (count == 0 ? items_.size() + 1 : count); ++i) {
      // With three items and no ids, i runs from 0 to 3 and serves as the id itself, so the root
      // is included. Otherwise i is only a position in ids.
      gint32 id = static_cast<gint32>(i);
      if (count != 0) g_variant_get_child(ids, i, "i", &id);
      if (known(id)) {
        g_variant_builder_add(&found, "(i@a{sv})", id, properties(id, wanted));
      }
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
    g_variant_unref(ids);
    g_variant_unref(wanted);
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const char* property = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &property);
    if (!known(id)) return unknown_id(invocation, id);
    // A one-name list lets properties() do the filtering, so a single property has the same value
    // as in the layout.
    const char* names[] = {property, nullptr};
    // Sinking the floating references makes them ours, so that the two unrefs below balance.
    GVariant* wanted = g_variant_ref_sink(g_variant_new_strv(names, -1));
    GVariant* props = g_variant_ref_sink(properties(id, wanted));
    GVariant* value = g_variant_lookup_value(props, property, nullptr);
    if (value) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
      g_variant_unref(value);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "menu item %d has no property %s", id, property);
    }
    g_variant_unref(props);
    g_variant_unref(wanted);
  } else if (name == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
    if (!known(id)) return unknown_id(invocation, id);
    // Decided before the reply, since event points into the parameters and replying gives up the
    // invocation. Afterwards only the copied id is used.
    const bool click = is_click(id, event);
    // Answer first: the host must not wait for what the click starts.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (click) clicked(id);
  } else if (name == "EventGroup") {
    GVariant* events = nullptr;
    g_variant_get(parameters, "(@a(isvu))", &events);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    // Clicks wait here as plain ids until the reply is sent, then run in event order, repeats
    // included.
    std::vector<int> clicks;
    const gsize count = g_variant_n_children(events);
    gsize failed = 0;
    for (gsize i = 0; i < count; ++i) {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
      if (!known(id)) {
        g_variant_builder_add(&errors, "i", id);
        ++failed;
      } else if (is_click(id, event)) {
        clicks.push_back(id);
      }
    }
    g_variant_unref(events);
    // The call fails only if every id is unknown; an empty group succeeds with no errors. With
    // three enabled items, clicked events for ids 1, 9 and 2 report 9 as an error and run 1 and 2.
    // On failure no reply takes the builder, so it has to be cleared.
    if (count > 0 && failed == count) {
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no known menu item in the event group");
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (int id : clicks) clicked(id);
  } else if (name == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    if (!known(id)) return unknown_id(invocation, id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(parameters, "(@ai)", &ids);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
      gint32 id = 0;
      g_variant_get_child(ids, i, "i", &id);
      // Unknown ids are reported in the second list of the reply; the call itself still succeeds.
      if (!known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(ids);
    // Nothing ever needs an update: the menu is static.
    GVariantBuilder updates;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %.*s", static_cast<int>(name.size()),
                                          name.data());
  }
}

// Returning null has to go with a set error, which is how GDBus learns that the read failed. The
// values are the same for every menu and do not depend on items_.
GVariant* DbusMenu::property(std::string_view name, GError** error) {
  if (name == "Version") return g_variant_new_uint32(3);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %.*s",
              static_cast<int>(name.size()), name.data());
  return nullptr;
}

}  // namespace tavrik::platform
