// The application context record, the constants it parses, and the endpoint settings.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "context/app_context.h"
#include "context/build_config.h"
#include "context/endpoints.h"
#include "context/security_policy.h"
#include "support/command_output.h"

namespace tavrik {
namespace {

ContextConstants constants_with_api(const std::string& api) {
  ContextConstants constants;
  constants.api_base_url = api;
  constants.updater_public_key = "UFVCS0VZ";
  return constants;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ContextAppContext, RecordHoldsIdentityVersionWindowsAndTables) {
  auto context = build_app_context(constants_with_api("https://api.example.test"));
  ASSERT_TRUE(context.has_value()) << context.error();
  const ShellConfig& config = context->config;
  EXPECT_EQ(config.product_name, "Tavrik");
  EXPECT_EQ(config.version, "1.0.0");
  EXPECT_EQ(config.identifier, "com.tavrik.app");
  EXPECT_EQ(config.csp, content_security_policy("https://api.example.test"));
  EXPECT_TRUE(config.with_global_api);
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(config.dev_url.scheme, "http");
  EXPECT_EQ(config.dev_url.host, "localhost");
  EXPECT_EQ(config.dev_url.port, 1420);
  EXPECT_EQ(config.dev_url.path, "/");

  const PackageMeta& package = context->package;
  EXPECT_EQ(package.name, "Tavrik");
  EXPECT_EQ(package.version, (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(package.version.to_string(), "1.0.0");
  EXPECT_EQ(package.authors, "you");
  EXPECT_EQ(package.description, "Tavrik - Voice Dictation");
  EXPECT_EQ(package.short_name, "tavrik");

  EXPECT_EQ(context->assets, &embedded_assets());
  EXPECT_EQ(context->default_window_icon.data(), embedded_window_icon().data());
  EXPECT_EQ(context->permissions.granted().size(), build_permission_table().granted().size());
  EXPECT_EQ(context->global_api_scripts.size(), 5u);
}

TEST(ContextAppContext, WindowsAreOverlayThenSettingsBothHidden) {
  auto context = build_app_context(constants_with_api("https://api.example.test"));
  ASSERT_TRUE(context.has_value());
  const std::vector<WindowDef>& windows = context->config.windows;
  ASSERT_EQ(windows.size(), 2u);
  const WindowDef& overlay = windows[0];
  const WindowDef& settings = windows[1];
  EXPECT_EQ(overlay.label, "overlay");
  EXPECT_EQ(settings.label, "settings");
  for (const WindowDef& w : windows) {
    EXPECT_EQ(w.url, "index.html") << w.label;
    EXPECT_TRUE(w.create) << w.label;
    EXPECT_FALSE(w.visible) << w.label;
  }
  // The overlay: a small, see-through, frameless strip above everything that never takes focus.
  EXPECT_EQ(std::pair(overlay.width, overlay.height), std::pair(220, 80));
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar);
  EXPECT_FALSE(overlay.decorations || overlay.focus || overlay.resizable || overlay.shadow);
  EXPECT_EQ(overlay.background_color, (Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(overlay.min_width.has_value());
  // The settings window: framed, centred, resizable down to 800 x 795.
  EXPECT_EQ(settings.title, "Tavrik - Paramètres");
  EXPECT_EQ(std::pair(settings.width, settings.height), std::pair(900, 940));
  EXPECT_EQ(std::pair(settings.min_width, settings.min_height),
            std::pair(std::optional(800), std::optional(795)));
  EXPECT_TRUE(settings.center && settings.resizable && settings.decorations && settings.focus);
  EXPECT_FALSE(settings.transparent || settings.always_on_top || settings.skip_taskbar);
  EXPECT_EQ(settings.background_color, (Rgba{15, 13, 26, 255}));
}

TEST(ContextAppContext, PluginSettingsHaveExactlyThreeKeys) {
  auto context = build_app_context(constants_with_api("https://api.example.test"));
  ASSERT_TRUE(context.has_value());
  EXPECT_EQ(context->config.plugins, Json::parse(R"({
    "deep-link": {"desktop": {"schemes": ["tavrik"]}, "mobile": []},
    "shell": {"open": true},
    "updater": {"active": true,
                "endpoints": ["https://api.example.test/api/updates/{{target}}/{{arch}}/{{current_version}}"],
                "pubkey": "UFVCS0VZ"}
  })"));
}

TEST(ContextAppContext, UpdateEndpointChangesOnlyWithTheApiBaseUrl) {
  for (const char* base : {"https://api.tavrik.app", "http://127.0.0.1:4010"}) {
    std::string endpoint = update_endpoint_template(base);
    for (auto [placeholder, value] : {std::pair{"{{target}}", "linux"},
                                      {"{{arch}}", "x86_64"},
                                      {"{{current_version}}", "1.0.0"}}) {
      endpoint.replace(endpoint.find(placeholder), std::string(placeholder).size(), value);
    }
    EXPECT_EQ(endpoint, std::string(base) + "/api/updates/linux/x86_64/1.0.0");
  }
}

TEST(ContextAppContext, AConstantThatDoesNotParseFailsTheBuild) {
  struct Case {
    const char* version;
    const char* dev_url;
  } cases[] = {{"1.0", "http://localhost:1420/"}, {"1.0.0", "localhost:1420"}};
  for (const Case& c : cases) {
    ContextConstants constants = constants_with_api("https://api.example.test");
    constants.version_text = c.version;
    constants.dev_server_url = c.dev_url;
    EXPECT_FALSE(build_app_context(constants).has_value()) << c.version << " " << c.dev_url;
  }
  EXPECT_TRUE(context_thread_main().has_value());
}

TEST(ContextAppContext, SemanticVersionCases) {
  struct Case {
    const char* text;
    bool ok;
    SemanticVersion version;
  } cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"0.0.0", true, {0, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.2.3-rc.1", true, {1, 2, 3, "rc.1", ""}},
      {"1.2.3-alpha-b.0a", true, {1, 2, 3, "alpha-b.0a", ""}},
      {"1.2.3+build.007", true, {1, 2, 3, "", "build.007"}},
      {"1.2.3-beta+exp.sha.5114f85", true, {1, 2, 3, "beta", "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", true, {18446744073709551615ull, 0, 0, "", ""}},
      {"", false, {}},
      {"1", false, {}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"01.0.0", false, {}},
      {"1.00.0", false, {}},
      {"v1.0.0", false, {}},
      {" 1.0.0", false, {}},
      {"1.0.0 ", false, {}},
      {"1.-1.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.0.0-a_b", false, {}},
      {"18446744073709551616.0.0", false, {}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << '"' << c.text << '"';
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.version) << c.text;
      EXPECT_EQ(parsed->to_string(), c.text);
    }
  }
}

TEST(ContextAppContext, DevServerUrlCases) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"http://localhost:1420/", true, "localhost", 1420, "/"},
      {"http://localhost:1420", true, "localhost", 1420, "/"},
      {"http://127.0.0.1/", true, "127.0.0.1", 80, "/"},
      {"https://dev.example/app", true, "dev.example", 443, "/app"},
      {"localhost:1420", false, "", 0, ""},
      {"http://:1420/", false, "", 0, ""},
      {"http://localhost:/", false, "", 0, ""},
      {"http://localhost:65536/", false, "", 0, ""},
      {"http://localhost:14a0/", false, "", 0, ""},
      {"ftp://localhost/", false, "", 0, ""},
      {"http://user@localhost/", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    auto url = parse_dev_server_url(c.text);
    EXPECT_EQ(url.has_value(), c.ok) << c.text;
    if (url && c.ok) {
      EXPECT_EQ(url->host, c.host) << c.text;
      EXPECT_EQ(url->port, c.port) << c.text;
      EXPECT_EQ(url->path, c.path) << c.text;
    }
  }
}

TEST(ContextAppContext, EnvironmentOverridesEndpointsButNotTheUpdaterKey) {
  {
    ScopedEnv api("TAVRIK_API_BASE_URL", "http://127.0.0.1:4010");
    ScopedEnv auth("TAVRIK_AUTH_BASE_URL", "http://127.0.0.1:4011");
    ScopedEnv login("TAVRIK_LOGIN_PAGE_URL", "http://127.0.0.1:4012");
    ScopedEnv key("TAVRIK_AUTH_API_KEY", "test-key");
    ScopedEnv pubkey("TAVRIK_UPDATER_PUBLIC_KEY", "attacker-key");
    EXPECT_EQ(api_base_url(), "http://127.0.0.1:4010");
    EXPECT_EQ(auth_base_url(), "http://127.0.0.1:4011");
    EXPECT_EQ(login_page_url(), "http://127.0.0.1:4012");
    EXPECT_EQ(auth_api_key(), "test-key");
    EXPECT_EQ(updater_public_key(), build::kUpdaterPublicKey);

    auto context = build_app_context();
    ASSERT_TRUE(context.has_value());
    EXPECT_TRUE(context->config.csp.ends_with(" http://127.0.0.1:4010"));
    EXPECT_EQ(context->config.plugins["updater"]["endpoints"][0],
              "http://127.0.0.1:4010/api/updates/{{target}}/{{arch}}/{{current_version}}");
  }
  ScopedEnv empty("TAVRIK_API_BASE_URL", "");
  EXPECT_EQ(api_base_url(), build::kApiBaseUrl);
}

TEST(EndpointOverride, AllowsHttpsOrPlainHttpToThisMachineOnly) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com", true},
      {"HTTPS://api.example.com:8443/base", true},
      {"http://127.0.0.1:4010", true},
      {"http://127.1.2.3", true},
      {"http://localhost:8080/api", true},
      {"HTTP://LocalHost", true},
      {"http://[::1]:4010", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://127.0.0.1?x=1", true},
      {"http://api.example.com", false},
      {"http://10.0.0.5:4010", false},
      {"http://128.0.0.1", false},
      {"http://[::2]:4010", false},
      {"http://[::ffff:127.0.0.1]", false},
      // Ways to name another host behind a loopback-looking start.
      {"http://127.0.0.1@evil.example", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://evil.example#@127.0.0.1", false},
      {"http://evil.example/127.0.0.1", false},
      {"http://127.0.0.1:port", false},
      {"http://127.0.0.1:4010:80", false},
      {"http://[::1", false},
      {"http://", false},
      {"https://", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:4010", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(endpoint_override_allowed(c.url), c.allowed) << c.url;
  }
}

TEST(EndpointOverride, ARefusedOverrideFallsBackWithOneWarning) {
  const std::pair<const char*, std::string (*)()> settings[] = {
      {"TAVRIK_API_BASE_URL", &api_base_url},
      {"TAVRIK_AUTH_BASE_URL", &auth_base_url},
      {"TAVRIK_LOGIN_PAGE_URL", &login_page_url},
  };
  const std::string built_in[] = {build::kApiBaseUrl, build::kAuthBaseUrl, build::kLoginPageUrl};
  // Refused values are remembered for the whole process: each run of this test needs values
  // no earlier run (--gtest_repeat) has warned about.
  static int run = 0;
  const std::string refused =
      fmt::format("http://user:secret@refused-by-endpoint-test-{}.example", ++run);
  for (std::size_t i = 0; i < std::size(settings); ++i) {
    const auto& [variable, read] = settings[i];
    SCOPED_TRACE(variable);
    ScopedEnv env(variable, refused.c_str());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read(), built_in[i]);
    EXPECT_EQ(read(), built_in[i]);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("WARNING: ") + variable +
                       " ignored: an endpoint may be overridden only with https, or with http "
                       "to this machine (127.0.0.0/8, ::1, localhost)\n");
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }
  ScopedEnv https("TAVRIK_API_BASE_URL", "https://api.example.com");
  EXPECT_EQ(api_base_url(), "https://api.example.com");
}

// Runs the global API scripts in node against a stand-in bridge and prints what a page sees.
std::string run_scripts_in_node(const std::vector<std::string_view>& scripts, bool with_bridge) {
  std::string js = "const calls = []; globalThis.window = globalThis;\n";
  if (with_bridge) {
    js +=
        "window.__TAVRIK__ = { invoke: (cmd, args) => { calls.push([cmd, args]); "
        "return Promise.resolve(7); }, transformCallback: () => 3, unregisterCallback: () => {} "
        "};\n";
  }
  for (std::string_view script : scripts) js += std::string(script) + "\n";
  js += R"JS(
(async () => {
  const api = window.__TAVRIK_API__;
  if (!api) { console.log('absent'); return; }
  const props = ['deepLink', 'globalShortcut', 'shell', 'updater'].map(
      (p) => p + ':' + (typeof api[p]) + ':' + Object.getOwnPropertyDescriptor(api, p).writable);
  const unlisten = await api.event.listen('x', () => {});
  await unlisten();
  await api.event.emit('y', 1);
  console.log(props.join(',') + ' ' + JSON.stringify(calls));
})();
)JS";
  // A name of its own: other runs of this test on the machine must not swap scripts with it.
  std::string name =
      (std::filesystem::temp_directory_path() / "tavrik_global_api_test.XXXXXX.js").string();
  const int fd = ::mkstemps(name.data(), 3);
  if (fd < 0) return "cannot create a script file";
  ::close(fd);
  const std::filesystem::path path = name;
  std::ofstream(path) << js;
  std::string out = testing::run_command("node " + path.string()).output;
  std::filesystem::remove(path);
  return out;
}

TEST(ContextAppContext, GlobalApiScriptsPublishTheObjectWithItsFourPluginProperties) {
  auto scripts = build_app_context(constants_with_api("https://a.test"))->global_api_scripts;
  EXPECT_EQ(run_scripts_in_node(scripts, true),
            "deepLink:object:false,globalShortcut:object:false,shell:object:false,"
            "updater:object:false "
            R"([["plugin:event|listen",{"event":"x","target":{"kind":"Any"},"handler":3}],)"
            R"(["plugin:event|unlisten",{"event":"x","eventId":7}],)"
            R"(["plugin:event|emit",{"event":"y","payload":1}]])"
            "\n");
  // Without the bridge nothing is published and nothing throws.
  EXPECT_EQ(run_scripts_in_node(scripts, false), "absent\n");
}

}  // namespace
}  // namespace tavrik
