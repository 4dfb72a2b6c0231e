/*
 * Defines the one settings object the units share.
 */
#include "main/settings.h"

// Its defaults are constants, set before any dynamic initializer runs.
RunSettingsRecord RunSettings;
