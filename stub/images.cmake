# Firmware images of the stub, one per stub id, built with Debian's cross compilers when they
# are installed. The images committed under res/stubs/ serve builds without them; a test checks
# that a fresh build reproduces them byte for byte.
find_program(TAMBLOR_RISCV_GCC riscv64-unknown-elf-gcc)
find_program(TAMBLOR_XTENSA_GCC xtensa-lx106-elf-gcc)

# TAMBLOR_STUB_IDS: cmake/stub_ids.cmake
set(TAMBLOR_STUB_COMMITTED ${CMAKE_SOURCE_DIR}/res/stubs)
set(TAMBLOR_STUB_BUILT ${CMAKE_CURRENT_BINARY_DIR}/images)
set(TAMBLOR_STUB_TOOL ${CMAKE_CURRENT_SOURCE_DIR}/tools/elf2stub.py)

# stub id -> chip, family
set(TAMBLOR_STUB_66 esp8266 esp8266)
set(TAMBLOR_STUB_32 esp32 xtensa32)
set(TAMBLOR_STUB_2 esp32s2 xtensa32)
set(TAMBLOR_STUB_9 esp32s3 xtensa32)
set(TAMBLOR_STUB_5 esp32c3 riscv32imc)
set(TAMBLOR_STUB_12 esp32c2 riscv32imc)
set(TAMBLOR_STUB_13 esp32c6 riscv32imac)
set(TAMBLOR_STUB_16 esp32h2 riscv32imac)
set(TAMBLOR_STUB_18 esp32p4 riscv32imafc)

set(S ${CMAKE_CURRENT_SOURCE_DIR})
set(TAMBLOR_STUB_COMMON_FLAGS
  -Os -std=c99 -ffreestanding -fno-builtin -nostdlib -nostartfiles -fno-tree-loop-distribute-patterns
  -ffunction-sections -fdata-sections -Wall -Wextra -Werror -ffile-prefix-map=${S}=stub
  -I${S}/core -I${S}/hal/common -I${TAMBLOR_PROTOCOL_DIR} -Wl,--gc-sections)
file(GLOB TAMBLOR_STUB_CORE_C ${S}/core/*.c)
file(GLOB TAMBLOR_STUB_HEADERS ${S}/core/*.h ${S}/hal/common/*.h ${TAMBLOR_PROTOCOL_DIR}/*.h)
set(TAMBLOR_STUB_COMMON_C ${S}/hal/common/main.c ${S}/hal/common/libc_min.c ${S}/hal/common/watchdogs.c
  ${S}/hal/common/rx_ring.c ${S}/hal/common/spi_flash.c
  ${TAMBLOR_STUB_CORE_C})

set(TAMBLOR_STUB_FAMILY_riscv_SOURCES ${S}/hal/riscv/start.S ${S}/hal/riscv/hal_riscv.c)
set(TAMBLOR_STUB_FAMILY_esp8266_SOURCES ${S}/hal/xtensa/start.S ${S}/hal/esp8266/hal_esp8266.c)
set(TAMBLOR_STUB_FAMILY_xtensa32_SOURCES
  ${S}/hal/xtensa/start.S ${S}/hal/xtensa32/rom_call.S ${S}/hal/xtensa32/hal_xtensa32.c)

set(TAMBLOR_STUB_BUILT_IMAGES "")
set(TAMBLOR_STUB_MISSING "")
foreach(id IN LISTS TAMBLOR_STUB_IDS)
  list(GET TAMBLOR_STUB_${id} 0 chip)
  list(GET TAMBLOR_STUB_${id} 1 family)
  if(family MATCHES "^riscv32(.*)$")
    set(gcc ${TAMBLOR_RISCV_GCC})
    set(arch_flags -march=rv32${CMAKE_MATCH_1}_zicsr_zifencei -msmall-data-limit=0)
    if(family STREQUAL riscv32imafc)
      list(APPEND arch_flags -mabi=ilp32f)
    else()
      list(APPEND arch_flags -mabi=ilp32)
    endif()
    set(sources ${TAMBLOR_STUB_FAMILY_riscv_SOURCES})
    set(layout_dir ${S}/hal/riscv)
  else()
    set(gcc ${TAMBLOR_XTENSA_GCC})
    set(arch_flags -mlongcalls)
    set(sources ${TAMBLOR_STUB_FAMILY_${family}_SOURCES})
    set(layout_dir ${S}/hal/xtensa)
  endif()
  if(NOT gcc)
    list(APPEND TAMBLOR_STUB_MISSING ${id})
    continue()
  endif()
  set(elf ${TAMBLOR_STUB_BUILT}/stub_${id}.elf)
  set(bin ${TAMBLOR_STUB_BUILT}/stub_${id}.bin)
  add_custom_command(
    OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAMBLOR_STUB_BUILT}
    COMMAND ${gcc} ${arch_flags} ${TAMBLOR_STUB_COMMON_FLAGS} -include ${S}/hal/chips/${chip}.h
            -L${layout_dir} -T${S}/hal/chips/${chip}.ld -o ${elf} ${sources} ${TAMBLOR_STUB_COMMON_C}
    COMMAND ${Python3_EXECUTABLE} ${TAMBLOR_STUB_TOOL} build ${id} ${elf} ${bin}
    DEPENDS ${sources} ${TAMBLOR_STUB_COMMON_C} ${TAMBLOR_STUB_HEADERS} ${TAMBLOR_STUB_TOOL}
            ${S}/hal/chips/${chip}.h ${S}/hal/chips/${chip}.ld ${layout_dir}/sections.ld
    WORKING_DIRECTORY ${S}
    COMMENT "Building stub image ${id} (${chip})"
    VERBATIM)
  list(APPEND TAMBLOR_STUB_BUILT_IMAGES ${bin})
endforeach()

if(TAMBLOR_STUB_BUILT_IMAGES)
  add_custom_target(stub_images ALL DEPENDS ${TAMBLOR_STUB_BUILT_IMAGES})
  # Refreshes the committed images after a change of the stub sources.
  add_custom_target(stub_images_update
    COMMAND ${CMAKE_COMMAND} -E copy ${TAMBLOR_STUB_BUILT_IMAGES} ${TAMBLOR_STUB_COMMITTED}
    DEPENDS ${TAMBLOR_STUB_BUILT_IMAGES}
    COMMENT "Copying the built stub images to res/stubs")
endif()

if(TAMBLOR_TESTS)
  set(committed "")
  foreach(id IN LISTS TAMBLOR_STUB_IDS)
    add_test(NAME stub_image_${id}_layout
      COMMAND ${Python3_EXECUTABLE} ${TAMBLOR_STUB_TOOL} check ${id} ${TAMBLOR_STUB_COMMITTED}/stub_${id}.bin)
    set_tests_properties(stub_image_${id}_layout PROPERTIES LABELS unit)
  endforeach()
  add_test(NAME stub_image_rom_ram_refused
    COMMAND ${Python3_EXECUTABLE} ${S}/tools/elf2stub_test.py ${TAMBLOR_STUB_COMMITTED})
  set_tests_properties(stub_image_rom_ram_refused PROPERTIES LABELS unit)
  if(TAMBLOR_STUB_MISSING)
    add_test(NAME stub_images_reproduce
      COMMAND ${Python3_EXECUTABLE} -c
        "print('skipped: no cross compiler for stub ids ${TAMBLOR_STUB_MISSING} (install gcc-riscv64-unknown-elf and gcc-xtensa-lx106)'); raise SystemExit(77)")
    set_tests_properties(stub_images_reproduce PROPERTIES SKIP_RETURN_CODE 77 LABELS unit)
  else()
    add_test(NAME stub_images_reproduce
      COMMAND ${CMAKE_COMMAND} -DBUILT=${TAMBLOR_STUB_BUILT} -DCOMMITTED=${TAMBLOR_STUB_COMMITTED}
              "-DIDS=${TAMBLOR_STUB_IDS}" -P ${S}/tools/compare_images.cmake)
    set_tests_properties(stub_images_reproduce PROPERTIES LABELS unit)
  endif()
endif()
