// Placeholder until the standalone host lands.
