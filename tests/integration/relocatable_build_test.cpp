// The build folder is an application folder: the application library finds its runtime library
// beside itself, so a copy of the folder elsewhere runs with nothing pointing back into the build
// or source tree. And the dynamic linker loads only what each step uses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/temp_app_dir.h"

namespace tavrik {
namespace {

namespace fs = std::filesystem;

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    pclose(pipe);
  }
  return out;
}

TEST(RelocatableBuild, ACopiedFolderLoadsTheRuntimeLibraryBesideTheProgram) {
  const fs::path build(TAVRIK_BINARY_DIR);
  testing::TempAppDir copy;
  for (const char* file : {"tavrik", "libtavrik_app.so", "libonnxruntime.so"}) {
    fs::copy_file(build / file, copy.file(file));
  }
  fs::create_symlink("libonnxruntime.so", copy.file("libonnxruntime.so.1"));
  fs::create_directories(copy.file("models"));
  fs::copy_file(build / "models" / "silero_vad.onnx", copy.path() / "models" / "silero_vad.onnx");
  fs::create_directories(copy.file("web-extensions"));
  const fs::path extension = fs::path("web-extensions") / "libtavrik_web_extension.so";
  fs::copy_file(build / extension, copy.path() / extension);

  const std::string application = copy.file("libtavrik_app.so").string();
  const std::string runpath =
      command_output("readelf -d '" + application + "' | grep -E 'R(UN)?PATH'");
  ASSERT_NE(runpath.find("[$ORIGIN"), std::string::npos) << runpath;
  EXPECT_EQ(runpath.find(":/"), std::string::npos) << "an absolute run path: " << runpath;

  const std::string libraries = command_output("ldd '" + application + "'");
  EXPECT_NE(libraries.find("libonnxruntime.so.1 => " + copy.file("libonnxruntime.so.1").string()),
            std::string::npos)
      << libraries;
  EXPECT_EQ(libraries.find("not found"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find(TAVRIK_BINARY_DIR), std::string::npos) << libraries;
  // The web process's extension needs nothing of the build either.
  const std::string extension_libraries =
      command_output("ldd '" + (copy.path() / extension).string() + "'");
  EXPECT_EQ(extension_libraries.find("not found"), std::string::npos) << extension_libraries;
  EXPECT_EQ(extension_libraries.find(TAVRIK_BINARY_DIR), std::string::npos) << extension_libraries;
}

// The update package reader is opened when an update is installed: the dynamic linker would
// otherwise resolve it and its own libraries before anything is shown. And the program itself, the
// launcher, needs none of the application's libraries: it loads the application when it is to
// run it.
TEST(RelocatableBuild, NeitherTheLauncherNorTheApplicationLoadsWhatItDoesNotUse) {
  const fs::path build(TAVRIK_BINARY_DIR);
  const std::string application =
      command_output("ldd '" + (build / "libtavrik_app.so").string() + "'");
  ASSERT_NE(application.find("libgtk-3"), std::string::npos) << application;
  EXPECT_EQ(application.find("libarchive"), std::string::npos) << application;

  const std::string launcher = command_output("ldd '" + (build / "tavrik").string() + "'");
  ASSERT_NE(launcher.find("libc.so"), std::string::npos) << launcher;
  for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libpulse",
                              "libonnxruntime", "libglib", "libfmt", "libcurl"}) {
    EXPECT_EQ(launcher.find(library), std::string::npos) << library << " in\n" << launcher;
  }
}

}  // namespace
}  // namespace tavrik
