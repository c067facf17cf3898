# The simulated receiver module itself, through the real SoapySDR.
if(TARGET vesk_sim_receiver)
  vesk_add_test(tst_simreceiver
    SOURCES tst_simreceiver.cpp
    LIBS SoapySDR vesk_sim_programmes
    LABELS sdr
    ENVIRONMENT "SOAPY_SDR_PLUGIN_PATH=${VESK_SOAPY_MODULE_DIR}" "SOAPY_SDR_ROOT=/nonexistent"
    TIMEOUT 120)
  add_dependencies(tst_simreceiver vesk_sim_receiver)
  # The module is loaded, not linked: its identity header is shared by name. Its programmes
  # library is linked, to know what a station plays when.
endif()
