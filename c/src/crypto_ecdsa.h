// EC keys on secp256k1 with ECDSA and ECDH.
#pragma once
