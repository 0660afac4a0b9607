if(VANTRELL_SANITIZE)
  add_compile_options(-fsanitize=${VANTRELL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VANTRELL_SANITIZE})
endif()
