# ONNX Runtime and the voice-activity model, fetched by scripts/fetch_third_party.sh into
# third_party/ (pinned by integrity). Included after the targets exist.
set(TAVRIK_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/third_party)
set(TAVRIK_ORT_DIR ${TAVRIK_THIRD_PARTY_DIR}/onnxruntime)
set(TAVRIK_VAD_MODEL ${TAVRIK_THIRD_PARTY_DIR}/models/silero_vad.onnx)

if(NOT EXISTS ${TAVRIK_ORT_DIR}/lib/libonnxruntime.so OR NOT EXISTS ${TAVRIK_VAD_MODEL})
  message(FATAL_ERROR "ONNX Runtime or the voice model is missing: run scripts/fetch_third_party.sh")
endif()

# The runtime library (with its SONAME link) beside the executables and the model in models/
# beside them, where the application and the tests find it. Everything links the copy, so the
# run path CMake records is relative to the executable ($ORIGIN, see CMAKE_BUILD_RPATH_USE_ORIGIN)
# and the build folder still runs once moved, copied, or cut off from the source tree.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/models)
configure_file(${TAVRIK_ORT_DIR}/lib/libonnxruntime.so ${CMAKE_BINARY_DIR}/libonnxruntime.so COPYONLY)
file(CREATE_LINK libonnxruntime.so ${CMAKE_BINARY_DIR}/libonnxruntime.so.1 SYMBOLIC)
configure_file(${TAVRIK_VAD_MODEL} ${CMAKE_BINARY_DIR}/models/silero_vad.onnx COPYONLY)

add_library(tavrik_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(tavrik_onnxruntime PROPERTIES
  IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/libonnxruntime.so
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${TAVRIK_ORT_DIR}/include)
target_link_libraries(tavrik_core PUBLIC tavrik_onnxruntime)
