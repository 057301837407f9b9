// Pieces of the certificate parser shared between its files.
#pragma once

#include "firmware/crypto/Der.h"
#include "firmware/crypto/X509.h"

BOOLEAN X509ParseName(CONST DER_ELEMENT* NameElement, X509_NAME* Name);
