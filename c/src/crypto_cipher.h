// Symmetric ciphers over caller memory.
#pragma once
