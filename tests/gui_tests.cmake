# The windows of potpanel6 and potpanel4 (run offscreen, see POTPANEL_TEST_ENV).
potpanel_test(tst_unit1 LIBS panel_gui)
