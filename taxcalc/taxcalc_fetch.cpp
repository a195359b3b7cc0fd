#include "taxcalc/taxcalc_fetch.h"

#include "net/http.h"

TAXCALC_FETCH pfnTaxCalcFetch = &HttpFetch;
