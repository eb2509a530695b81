// Run from the document's head, as soon as the style sheet is in: asks for the faces of the first
// frame while the interface's script is still loading, so that the first frame need not wait for
// them. The files come from memory; what takes the time is the web view reading them.
import { loadChromeFaces } from './core/glyphs';

void loadChromeFaces();
