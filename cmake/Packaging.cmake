message(STATUS "packaging: TODO")
