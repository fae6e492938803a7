# The model of the FTDI driver's D2XX library, ftd2xx.dll, over the tests'
# FT232R model: the Wine tests install it into the prefix's System32
# (tests/wine/run_d2xx_tests.sh). Windows builds only.
add_library(ftd2xx_model SHARED
    ${PROJECT_SOURCE_DIR}/tests/d2xx/ftd2xx_model.cpp ${PROJECT_SOURCE_DIR}/tests/d2xx/ftd2xx_model.def
    ${PROJECT_SOURCE_DIR}/tests/ftdi/ft232r_model.cpp ${PROJECT_SOURCE_DIR}/tests/ftdi/ft232r_model.h)
set_target_properties(ftd2xx_model PROPERTIES OUTPUT_NAME ftd2xx PREFIX "")
target_include_directories(ftd2xx_model PRIVATE ${PROJECT_SOURCE_DIR}/tests/ftdi ${PROJECT_SOURCE_DIR}/core/lines)
target_link_libraries(ftd2xx_model PRIVATE sim)
# No MinGW runtime DLL to carry into System32 beside it.
target_link_options(ftd2xx_model PRIVATE -static -static-libgcc -static-libstdc++)
