// The test bench's own page: a development tool built apart from the
// interface (`vite build --mode bench`, into dist-bench/), so none of it
// ships in the program.
import { mount } from 'svelte';
import BenchApp from './BenchApp.svelte';
import '../styles/app.css';
import '../styles/bench.css';

const target = document.getElementById('app');
if (!target) throw new Error('missing #app');
mount(BenchApp, { target });
