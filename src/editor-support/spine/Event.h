// A fired event; declared with its setup data.
#pragma once
#include "editor-support/spine/EventData.h"
