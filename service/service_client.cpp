// The HTTP client of the local service.
