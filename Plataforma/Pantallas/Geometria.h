#pragma once
// The displays use CoreGraphics' one geometry.

#include "Plataforma/Geometria/Geometria.h"
