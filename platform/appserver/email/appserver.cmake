# The e-mail needs Qt Gui (QPdfWriter draws the NFS-e) and libcurl (SMTP). The
# server itself stays headless: nfse-pdf, beside it, draws the PDF when asked.
find_package(CURL REQUIRED)
target_link_libraries(nfse_appserver_lib PRIVATE Qt6::Gui CURL::libcurl)
add_executable(nfse-pdf ${CMAKE_CURRENT_LIST_DIR}/NfsePdfMain.cxx)
target_link_libraries(nfse-pdf PRIVATE nfse_appserver_lib Qt6::Gui)
add_dependencies(nfse-appserver nfse-pdf)
