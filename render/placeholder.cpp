// Placeholder until the render pipeline lands.
