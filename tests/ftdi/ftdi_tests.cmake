# The FTDI bit-bang backend on the real libftdi and libusb, over FT232R
# models on a USB bus that umockdev emulates (Debian: umockdev,
# libumockdev-dev). Built where libftdi is (POTPANEL_FTDI) and umockdev is.
if(NOT POTPANEL_FTDI)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)
if(NOT UMOCKDEV_FOUND OR NOT UMOCKDEV_WRAPPER)
  message(STATUS "tst_ftdi not built: umockdev is not installed (scripts/setup.sh --tests)")
  return()
endif()
pkg_check_modules(LIBFTDI1_TESTS REQUIRED IMPORTED_TARGET libftdi1)

# The chip model and the emulated bus, for the tests and the benchmark.
add_library(ftdi_model STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ft232r_model.cpp ${CMAKE_CURRENT_LIST_DIR}/ft232r_model.h
    ${CMAKE_CURRENT_LIST_DIR}/emulated_ftdi.cpp ${CMAKE_CURRENT_LIST_DIR}/emulated_ftdi.h)
target_include_directories(ftdi_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ftdi_model PUBLIC sim PkgConfig::UMOCKDEV)

add_executable(tst_ftdi ${CMAKE_CURRENT_LIST_DIR}/tst_ftdi.cpp)
target_link_libraries(tst_ftdi PRIVATE Qt6::Test ftdi_model potctl_cli chip PkgConfig::LIBFTDI1_TESTS)
add_dependencies(tst_ftdi potctl)
target_compile_definitions(tst_ftdi PRIVATE POTCTL_PATH="$<TARGET_FILE:potctl>")
add_test(NAME tst_ftdi COMMAND ${UMOCKDEV_WRAPPER} $<TARGET_FILE:tst_ftdi>)
# umockdev's preload library comes before AddressSanitizer's runtime.
set_tests_properties(tst_ftdi PROPERTIES ENVIRONMENT "${POTPANEL_TEST_ENV}" TIMEOUT 120
                     ENVIRONMENT_MODIFICATION "${POTPANEL_TEST_ENV_CLEARED};ASAN_OPTIONS=string_append::verify_asan_link_order=0")
