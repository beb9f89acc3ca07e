# The bundled demo game, packed into the build tree as a game maker ships one:
# build/game/ holds the executable, the scripts enciphered with the build's key
# (orvel_jsc), and the assets. scripts/run.sh runs it.
set(ORVEL_DEMO_SOURCE ${CMAKE_SOURCE_DIR}/demo)
set(ORVEL_DEMO_GAME ${CMAKE_BINARY_DIR}/game)
file(GLOB_RECURSE ORVEL_DEMO_FILES CONFIGURE_DEPENDS ${ORVEL_DEMO_SOURCE}/*)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/game.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ORVEL_DEMO_GAME}
  COMMAND orvel_jsc --key ${ORVEL_SCRIPT_KEY} ${ORVEL_DEMO_SOURCE} ${ORVEL_DEMO_GAME}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvel> ${ORVEL_DEMO_GAME}/orvel
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/game.stamp
  DEPENDS orvel_jsc orvel ${ORVEL_DEMO_FILES}
  COMMENT "Packing the demo game into ${ORVEL_DEMO_GAME}"
  VERBATIM)
add_custom_target(demo_game ALL DEPENDS ${CMAKE_BINARY_DIR}/game.stamp)
