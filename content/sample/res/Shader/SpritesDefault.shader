Shader "Sprites/Default"
// Textured, tinted, alpha-blended quads.
