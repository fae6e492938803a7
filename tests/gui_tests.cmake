# The windows of potpanel6 and potpanel4 (run offscreen, see POTPANEL_TEST_ENV).
potpanel_test(tst_unit1 LIBS panel_gui)
# 10,000 slider changes through the window of each build.
potpanel_test(tst_soak LIBS panel_gui)
