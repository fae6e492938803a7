# The windows of potpanel6 and potpanel4 (run offscreen, see POTPANEL_TEST_ENV).
potpanel_test(tst_unit1 LIBS window)

# The offscreen platform's own screen is 800 x 800, narrower than the window:
# the tests give it a common desktop screen instead.
function(offscreen_screen name width height)
  set(path ${CMAKE_CURRENT_BINARY_DIR}/screen_${name}.json)
  file(WRITE ${path} "{ \"screens\": [ { \"name\": \"${name}\", \"x\": 0, \"y\": 0, \"width\": ${width}, \"height\": ${height}, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n")
  set(offscreen_${name} "QT_QPA_PLATFORM=offscreen:configfile=${path}" PARENT_SCOPE)
endfunction()
offscreen_screen(1280x800 1280 800)
offscreen_screen(1920x1080 1920 1080)

set_tests_properties(tst_unit1 PROPERTIES ENVIRONMENT "${POTPANEL_TEST_ENV};${offscreen_1280x800}")

# At a scale factor of 2 a 1920 x 1080 screen is 960 x 540: the window's
# designed place leaves part of it off screen.
add_test(NAME tst_unit1_scale2 COMMAND tst_unit1 "placement:designed place partly off screen")
set_tests_properties(tst_unit1_scale2 PROPERTIES TIMEOUT 60
  ENVIRONMENT "${POTPANEL_TEST_ENV};${offscreen_1920x1080};QT_SCALE_FACTOR=2"
  ENVIRONMENT_MODIFICATION "${POTPANEL_TEST_ENV_CLEARED}")

# 10,000 slider changes through the window of each build.
potpanel_test(tst_soak LIBS window)
set_tests_properties(tst_soak PROPERTIES ENVIRONMENT "${POTPANEL_TEST_ENV};${offscreen_1280x800}")
